#include "SimServer.h"

#include "SimNetwork.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTextStream>
#include <QTimer>

namespace {

// 2 × 1024 × 1024 = 2 097 152 characters, built once and shared by every "huge" answer.
const QString hugeText(2 * 1024 * 1024, QLatin1Char('X'));

} // namespace

SimServer::SimServer(SuiteApp app, const QString &appId, const SimNetwork &network, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_appId(appId)
    , m_network(network)
{
    m_started.start();
}

bool SimServer::setMisbehave(const QString &mode, const QString &only)
{
    // Names compare without regard to case, so "LATE" selects Late; an unknown name returns false
    // and leaves the current mode and filter as they were.
    static const QList<std::pair<QString, Misbehave>> modes {
        { QStringLiteral("none"), Misbehave::None },
        { QStringLiteral("short"), Misbehave::Short },
        { QStringLiteral("types"), Misbehave::Types },
        { QStringLiteral("empty"), Misbehave::Empty },
        { QStringLiteral("huge"), Misbehave::Huge },
        { QStringLiteral("signature"), Misbehave::Signature },
        { QStringLiteral("silent"), Misbehave::Silent },
        { QStringLiteral("error"), Misbehave::Error },
        { QStringLiteral("late"), Misbehave::Late },
    };
    for (const auto &[name, value] : modes) {
        if (name.compare(mode, Qt::CaseInsensitive) == 0) {
            m_misbehave = value;
            // The filter is replaced together with the mode, so a mode set without a filter clears
            // any earlier one.
            m_misbehaveOnly = only;
            return true;
        }
    }
    return false;
}

void SimServer::log(const QString &text) const
{
    QTextStream(stdout) << AppInfo(m_app).Name << ": " << text << Qt::endl;
}

void SimServer::noteCaller()
{
    // Only bus calls are noted, since calls from stdin or a script have no message; each sender's
    // unique name is kept once, in order of its first call.
    if (calledFromDBus() && !m_callers.contains(message().service()))
        m_callers.append(message().service());
}

SimServer::Misbehave SimServer::misbehaviourFor(const QString &what) const
{
    // The filter matches without regard to case, so "S1.LEVEL" also spoils GetSensorSetup("s1",
    // "level"); questions that pass no name never match a filter and are answered unspoiled.
    if (m_misbehaveOnly.isEmpty() || m_misbehaveOnly.compare(what, Qt::CaseInsensitive) == 0)
        return m_misbehave;
    return Misbehave::None;
}

// The right answer, sent LateMs after the question while later questions are answered at once.
void SimServer::answerLate(const QVariant &value)
{
    // Outside a bus call there is no message to reply to, so nothing is sent later and the caller
    // just gets the slot's empty return.
    if (!calledFromDBus())
        return;
    // The delayed reply stops Qt from sending the slot's return value. The connection and the
    // reply are captured now because message() is only valid during the call.
    setDelayedReply(true);
    QTimer::singleShot(LateMs, this,
        [bus = connection(), reply = message().createReply(value)]() mutable { bus.send(reply); });
}

QVariantList SimServer::answer(QVariantList record, const QString &what)
{
    noteCaller();
    switch (misbehaviourFor(what)) {
    case Misbehave::None:
        return record;
    case Misbehave::Late:
        answerLate(QVariant(record));
        // This empty list is never sent, because the reply was marked delayed.
        return {};
    case Misbehave::Short:
        // Halves the field count, rounding down, so a 7-field record keeps only its first 3
        // fields.
        record.resize(record.size() / 2);
        return record;
    case Misbehave::Types:
        for (QVariant &field : record) // a nested array where a text or a number belongs
            field = QVariant(QVariantList { 1, QStringLiteral("x") });
        return record;
    case Misbehave::Empty:
        return {};
    case Misbehave::Huge: // one text too long to be true (all of them would burst the message)
        for (QVariant &field : record) {
            if (field.typeId() == QMetaType::QString) {
                field = hugeText;
                break;
            }
        }
        return record;
    case Misbehave::Signature:
        // The reply holds one string where an array is expected, so the client sees a wrong
        // signature.
        if (calledFromDBus()) {
            setDelayedReply(true);
            connection().send(message().createReply(QVariant(QStringLiteral("garbage"))));
        }
        return {};
    case Misbehave::Silent:
        // The reply is delayed and never sent, so the client waits until its own call times out.
        if (calledFromDBus())
            setDelayedReply(true); // and never reply
        return {};
    case Misbehave::Error:
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("misbehaving on purpose"));
        return {};
    }
    // Reached only for a mode value outside the enumeration.
    return record;
}

// Spoils a setting's answer as the misbehaviour in force says; false when the answer is sent
// here (or never).
bool SimServer::spoilSetting(QString &value, const QString &key)
{
    noteCaller();
    switch (misbehaviourFor(key)) {
    case Misbehave::None:
    case Misbehave::Short:
        // Halving has no meaning for a single string, so a setting under Short is answered
        // unchanged.
        return true;
    case Misbehave::Late:
        answerLate(QVariant(value));
        return false;
    case Misbehave::Empty:
        value.clear();
        return true;
    case Misbehave::Huge:
        value = hugeText;
        return true;
    case Misbehave::Types:
    case Misbehave::Signature:
        if (calledFromDBus()) {
            setDelayedReply(true);
            // Types and Signature both answer an array of two integers where a string is expected.
            connection().send(message().createReply(QVariant(QVariantList { 1, 2 })));
        }
        return false;
    case Misbehave::Silent:
    case Misbehave::Error:
        // Hands Silent and Error to answer; its noteCaller runs a second time, but a caller is
        // still listed only once.
        answer({}, key);
        return false;
    }
    return true;
}

QString SimServer::GetSetting(const QString &Key)
{
    QString value;
    // "SetupLoad" answers "LOADING" until the load delay has passed since construction; with a
    // delay of 2000, a call at 1.5 s gets LOADING and a call at 2 s gets OK. Like any other key,
    // it can also be spoiled.
    if (Key.compare(QLatin1String("SetupLoad"), Qt::CaseInsensitive) == 0)
        value
            = m_started.elapsed() >= m_loadDelay ? QStringLiteral("OK") : QStringLiteral("LOADING");
    else
        value = m_network.setting(Key);
    // The result is not needed: when spoilSetting has sent or suppressed the reply itself, the
    // call is marked delayed and the value returned below goes nowhere.
    spoilSetting(value, Key);
    return value;
}

void SimServer::ResetAll(const QString &AppID)
{
    log(QStringLiteral("ResetAll from %1").arg(AppID));
    // The reset is only logged and emitted as OnResetAll, which the events adaptor relays on the
    // bus.
    emit OnResetAll(AppID);
}

QVariantList SimServer::GetGeneralSetup()
{
    // No question name is passed here, so a mode limited by a filter leaves this answer unspoiled.
    return answer(m_network.generalSetup());
}

QVariantList SimServer::GetRTUServerSetup()
{
    return answer(m_network.rtuServerSetup());
}

QVariantList SimServer::GetDataServerSetup()
{
    return answer(m_network.dataServerSetup());
}

QVariantList SimServer::GetDecoderSetup()
{
    return answer(m_network.decoderSetup());
}

QVariantList SimServer::GetMuxSetup(const QString &Name)
{
    return answer(m_network.muxSetup(Name));
}

QVariantList SimServer::GetDAPSSetup()
{
    return answer(m_network.dapsSetup());
}

QVariantList SimServer::GetDDSSetup()
{
    return answer(m_network.ddsSetup());
}

QVariantList SimServer::GetSensorSetup(const QString &Station, const QString &Sensor)
{
    // Sensor setups are named "STATION.SENSOR", which is the form a misbehaviour filter matches.
    return answer(m_network.sensorSetup(Station, Sensor), Station + QLatin1Char('.') + Sensor);
}

QVariantList SimServer::GetDataStoreGroupSetup(const QString &Name)
{
    return answer(m_network.dataStoreGroupSetup(Name));
}

void SimServer::ReportUser(const QString &AppID, const QString &UserName, const QString &Access)
{
    // Every report is appended, so repeated reports from one application stay as separate entries.
    m_users.append(QStringList { AppID, UserName, Access }.join(QLatin1Char(',')));
    log(QStringLiteral("user of %1 is now %2").arg(AppID, UserName));
}

void SimServer::SubscribeItem(const QString &AppID, const QString &ItemName)
{
    const QString entry = AppID + QLatin1Char(' ') + ItemName;
    // A repeated subscription is stored once, but the log line and the subscribed signal follow
    // every call.
    if (!m_subscriptions.contains(entry))
        m_subscriptions.append(entry);
    log(QStringLiteral("%1 subscribed %2").arg(AppID, ItemName));
    emit subscribed();
}
