#include "journal/TJournalLease.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace {

std::atomic<int> LeasesMade = 0;

QString Reason(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    if (!text.isEmpty())
        return text;
    const QString driver = error.driverText().trimmed();
    return driver.isEmpty() ? error.text().trimmed() : driver;
}

} // namespace

TJournalLease::TJournalLease(TJournalSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_leaseMs(m_settings.LeaseSeconds * 1000)
    , m_renewMs(qMin(1000, m_leaseMs / 3))
    // Renewed at the database after it was sent here: held here a margin shorter than there.
    , m_holdMs(m_leaseMs - m_leaseMs / 5)
    , m_connectionName(QStringLiteral("nblease-%1").arg(++LeasesMade))
{
    m_clock.start();
}

TJournalLease::~TJournalLease()
{
    Stop();
}

void TJournalLease::Start(JoinStep beforeJoining, LostStep onLost)
{
    if (m_thread)
        return;
    m_beforeJoining = std::move(beforeJoining);
    m_onLost = std::move(onLost);
    m_needJoin = true;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("journal lease"));
    m_timer = new QTimer; // deleted on its thread when it ends
    m_timer->setInterval(m_renewMs);
    m_timer->moveToThread(m_thread.get());
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { round(); });
    QObject::connect(m_thread.get(), &QThread::started, m_timer, [this] {
        m_timer->start();
        round();
    });
    QObject::connect(m_thread.get(), &QThread::finished, m_timer, &QObject::deleteLater);
    m_thread->start();
}

void TJournalLease::Stop()
{
    if (!m_thread)
        return;
    m_holdUntil = 0;
    QMetaObject::invokeMethod(
        m_timer,
        [this] {
            m_timer->stop();
            closeConnection();
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_timer = nullptr;
    QMutexLocker lock(&m_lock);
    if (m_state == State::Leader)
        m_state = State::Unknown;
}

bool TJournalLease::IsRunning() const
{
    return m_thread != nullptr;
}

TJournalLease::State TJournalLease::state() const
{
    QMutexLocker lock(&m_lock);
    if (m_state == State::Leader && !Leads())
        return State::Standby;
    return m_state;
}

bool TJournalLease::Leads() const
{
    return m_clock.elapsed() < m_holdUntil;
}

qint64 TJournalLease::epoch() const
{
    QMutexLocker lock(&m_lock);
    return m_epoch;
}

QString TJournalLease::holder() const
{
    QMutexLocker lock(&m_lock);
    return m_holder;
}

qint64 TJournalLease::LeadEpoch() const
{
    QMutexLocker lock(&m_lock);
    return m_state == State::Leader && Leads() ? m_epoch : 0;
}

QString TJournalLease::reason() const
{
    QMutexLocker lock(&m_lock);
    return m_reason;
}

void TJournalLease::Rejoin(const QString &reason)
{
    m_holdUntil = 0;
    m_rejoin = true;
    QMutexLocker lock(&m_lock);
    m_reason = reason;
}

void TJournalLease::set(State state, qint64 epoch, const QString &holder, const QString &reason)
{
    {
        QMutexLocker lock(&m_lock);
        const bool same = m_state == state && m_epoch == epoch && m_holder == holder;
        m_reason = reason;
        if (same)
            return;
        m_state = state;
        m_epoch = epoch;
        m_holder = holder;
    }
    emit changed();
}

void TJournalLease::lost(const QString &reason)
{
    m_holdUntil = 0;
    closeConnection();
    m_needJoin = true;
    set(State::Unreachable, 0, QString(), reason);
    if (m_onLost)
        m_onLost(reason);
}

bool TJournalLease::openConnection(QString &reason)
{
    if (!QSqlDatabase::isDriverAvailable(m_settings.Driver)) {
        reason = QStringLiteral("QtSql's driver %1 is not installed (Debian package "
                                "libqt6sql6-psql)")
                     .arg(m_settings.Driver);
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_settings.Driver, m_connectionName);
        m_settings.Apply(db);
        if (db.open()) {
            QSqlQuery q(db);
            // A statement stuck behind a lock or a dead peer ends before the lease would; and
            // the server lets go of the session of a console that stopped (where it can: a
            // server before version 14 knows no idle_session_timeout).
            q.exec(QStringLiteral("SET statement_timeout = %1").arg(qMax(200, m_leaseMs / 2)));
            q.exec(QStringLiteral("SET idle_session_timeout = %1").arg(m_leaseMs * 2));
            m_connected = true;
            return true;
        }
        reason = Reason(db.lastError());
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    return false;
}

void TJournalLease::closeConnection()
{
    m_connected = false;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TJournalLease::round()
{
    if (m_frozen)
        return;
    if (m_rejoin.exchange(false)) {
        closeConnection();
        m_needJoin = true;
    }
    QString reason;
    if (!m_connected) {
        // A database that is not there is tried again every RetryMs, not at every round.
        if (m_clock.elapsed() - m_lastTry < RetryMs)
            return;
        m_lastTry = m_clock.elapsed();
        if (!openConnection(reason)) {
            lost(reason);
            return;
        }
    }
    if (m_needJoin) {
        set(State::Unknown, epoch(), holder());
        if (m_beforeJoining && !m_beforeJoining(reason)) {
            lost(reason);
            return;
        }
        m_needJoin = false;
    }
    if (elect(reason))
        return;
    // A connection the server ended (it lets go of the session of a console that was stopped
    // for a while) is no database out of reach: one new connection is tried before this console
    // goes on alone.
    closeConnection();
    if (openConnection(reason) && elect(reason))
        return;
    lost(reason);
}

bool TJournalLease::elect(QString &reason)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const auto failed = [&]() {
        reason = Reason(q.lastError());
        return false;
    };
    const qint64 sent = m_clock.elapsed();
    if (m_ownEpoch > 0) {
        q.prepare(QStringLiteral("UPDATE lease SET renewed = now() WHERE id = 1 AND epoch = ? "
                                 "AND holder = ?"));
        q.bindValue(0, m_ownEpoch);
        q.bindValue(1, m_settings.Name);
        if (!q.exec())
            return failed();
        if (q.numRowsAffected() == 1) {
            m_holdUntil = sent + m_holdMs;
            set(State::Leader, m_ownEpoch, m_settings.Name);
            return true;
        }
        // The epoch moved on: another console leads.
        m_holdUntil = 0;
        m_ownEpoch = 0;
    }
    if (!q.exec(QStringLiteral("SELECT epoch, holder, renewed < now() - %1 * interval '1 "
                               "millisecond' FROM lease WHERE id = 1")
                    .arg(m_leaseMs)))
        return failed();
    if (!q.next()) {
        q.finish();
        if (!q.exec(QStringLiteral(
                "INSERT INTO lease VALUES (1, 0, '', to_timestamp(0)) ON CONFLICT DO NOTHING")))
            return failed();
        set(State::Standby, 0, QString());
        return true;
    }
    const qint64 seen = q.value(0).toLongLong();
    const QString seenHolder = q.value(1).toString();
    bool expired = q.value(2).toBool();
    q.finish();
    // A leader whose process died (killed, its computer gone) leaves no session behind: the
    // server ends its connections at once, so its lease need not be waited out. A leader that
    // is only stopped keeps its sessions and keeps its lease until it runs out.
    const QString holderApplication = TJournalSettings::ApplicationName(seenHolder);
    if (!expired && !seenHolder.isEmpty() && seenHolder != m_settings.Name) {
        q.prepare(QStringLiteral(
            "SELECT NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE application_name = ?)"));
        q.bindValue(0, holderApplication);
        if (!q.exec() || !q.next())
            return failed();
        expired = q.value(0).toBool();
        q.finish();
    }
    if (!expired) {
        set(State::Standby, seen, seenHolder);
        return true;
    }
    // Taken in one statement: of two consoles that saw it expire (or its holder gone), one gets
    // it.
    const qint64 taking = m_clock.elapsed();
    q.prepare(QStringLiteral("UPDATE lease SET epoch = epoch + 1, holder = ?, renewed = now() "
                             "WHERE id = 1 AND epoch = ? AND (renewed < now() - %1 * interval '1 "
                             "millisecond' OR NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE "
                             "application_name = ?)) RETURNING epoch")
                  .arg(m_leaseMs));
    q.bindValue(0, m_settings.Name);
    q.bindValue(1, seen);
    q.bindValue(2, holderApplication);
    if (!q.exec())
        return failed();
    if (q.next()) {
        m_ownEpoch = q.value(0).toLongLong();
        m_holdUntil = taking + m_holdMs;
        set(State::Leader, m_ownEpoch, m_settings.Name);
        return true;
    }
    q.finish();
    if (!q.exec(QStringLiteral("SELECT epoch, holder FROM lease WHERE id = 1")) || !q.next())
        return failed();
    set(State::Standby, q.value(0).toLongLong(), q.value(1).toString());
    return true;
}
