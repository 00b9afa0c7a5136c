/*
 * Exposes the console's operator commands on the class object as a bus adaptor. Clients can
 * acknowledge alarms, shelve and unshelve targets, and list alarms and shelves as structs. Each
 * command checks its wiring before passing the request to the console's command object. The acting
 * operator is named from the calling connection's system user, falling back to the console
 * operator. Refusals go back as error replies through refuse. The streaming operators fix the
 * struct layouts of the registered meta types.
 */
#include "links/automation/TNBAlarmOperator.h"

#include "core/SystemUser.h"
#include "core/TOperatorCommands.h"
#include "model/TAlarmItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusReply>

namespace {

qint64 Millis(const QDateTime &time)
{
    // An invalid time is sent as 0.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const TNBAlarmOperator::AlarmRow &row)
{
    // The field order must be the same here and in the reading operator, since it is the wire
    // layout.
    argument.beginStructure();
    argument << row.Id << row.Time << row.Kind << row.Station << row.Sensor << row.Text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TNBAlarmOperator::AlarmRow &row)
{
    argument.beginStructure();
    argument >> row.Id >> row.Time >> row.Kind >> row.Station >> row.Sensor >> row.Text;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const TNBAlarmOperator::ShelfRow &row)
{
    // Same rule: writing and reading must list the fields in one order.
    argument.beginStructure();
    argument << row.Target << row.Since << row.Until << row.Operator << row.Reason;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TNBAlarmOperator::ShelfRow &row)
{
    argument.beginStructure();
    argument >> row.Target >> row.Since >> row.Until >> row.Operator >> row.Reason;
    argument.endStructure();
    return argument;
}

TNBAlarmOperator::TNBAlarmOperator(QObject *object, const QDBusConnection &bus, Wiring wiring)
    : QDBusAbstractAdaptor(object)
    , m_bus(bus)
    , m_wiring(std::move(wiring))
{
    qDBusRegisterMetaType<AlarmRow>();
    qDBusRegisterMetaType<QList<AlarmRow>>();
    qDBusRegisterMetaType<ShelfRow>();
    qDBusRegisterMetaType<QList<ShelfRow>>();
}

QString TNBAlarmOperator::CallerName(const QDBusMessage &message) const
{
    // Asks the bus daemon which system user id runs the sender's connection.
    if (m_bus.isConnected() && m_bus.interface()) {
        const QDBusReply<uint> uid = m_bus.interface()->serviceUid(message.service());
        if (uid.isValid())
            return SystemUser::nameOf(uid.value());
    }
    // Without a user id, the wired console operator is used, or else the local system user.
    return m_wiring.ConsoleOperator ? m_wiring.ConsoleOperator() : SystemUser::name();
}

void TNBAlarmOperator::refuse(
    const QDBusMessage &message, const QString &name, const QString &text) const
{
    // Marking the reply delayed stops Qt from sending its own reply from the return value, so only
    // the error reply goes out.
    message.setDelayedReply(true);
    m_bus.send(message.createErrorReply(name, text));
}

int TNBAlarmOperator::Acknowledge(
    const QStringList &Ids, const QString &Comment, const QDBusMessage &message)
{
    QList<qint64> ids;
    for (const QString &text : Ids) {
        bool ok = false;
        // Text is trimmed first, so " 42 " gives 42. A negative id such as "-7" passes, while "0"
        // or "abc" refuses the whole call before any id is acknowledged.
        const qint64 id = text.trimmed().toLongLong(&ok);
        if (!ok || id == 0) { // below 0: raised while the console was alone on its local journal
            refuse(message, QDBusError::errorString(QDBusError::InvalidArgs),
                QStringLiteral("An alarm id is a whole number other than 0, not \"%1\"")
                    .arg(text.left(40)));
            return 0;
        }
        ids.append(id);
    }
    if (!m_wiring.Commands) {
        refuse(message, RefusedError, QStringLiteral("The console takes no commands now"));
        return 0;
    }
    const TShelfCommands::Outcome done
        = m_wiring.Commands->Acknowledge(ids, Comment, CallerName(message));
    if (!done.Ok)
        refuse(message, RefusedError, done.Error);
    return done.Count;
}

void TNBAlarmOperator::Shelve(
    const QString &Target, uint Minutes, const QString &Reason, const QDBusMessage &message)
{
    if (!m_wiring.Commands) {
        refuse(message, RefusedError, QStringLiteral("The console takes no commands now"));
        return;
    }
    const TShelfCommands::Outcome done = m_wiring.Commands->Shelve(Target,
        int(std::min<uint>(Minutes, uint(std::numeric_limits<int>::max()))), Reason,
        CallerName(message));
    if (!done.Ok)
        refuse(message, RefusedError, done.Error);
}

void TNBAlarmOperator::Unshelve(const QString &Target, const QDBusMessage &message)
{
    if (!m_wiring.Commands) {
        refuse(message, RefusedError, QStringLiteral("The console takes no commands now"));
        return;
    }
    const TShelfCommands::Outcome done = m_wiring.Commands->Unshelve(Target, CallerName(message));
    if (!done.Ok)
        refuse(message, RefusedError, done.Error);
}

QList<TNBAlarmOperator::AlarmRow> TNBAlarmOperator::ListAlarms()
{
    QList<AlarmRow> rows;
    if (!m_wiring.Alarms)
        return rows;
    // Ids go out as decimal text and raise times as milliseconds since the epoch.
    for (const TConsoleObserver::Alarm &alarm : m_wiring.Alarms())
        rows.append({ QString::number(alarm.Id), Millis(alarm.Raised),
            QString(AlarmKind::Name(alarm.Kind)), alarm.Station, alarm.Sensor, alarm.Text });
    return rows;
}

QList<TNBAlarmOperator::ShelfRow> TNBAlarmOperator::ListShelved()
{
    QList<ShelfRow> rows;
    if (!m_wiring.Commands)
        return rows;
    for (const TShelfCommands::Shelf &shelf : m_wiring.Commands->Shelved())
        rows.append({ shelf.Target, Millis(shelf.Since), Millis(shelf.Until), shelf.Operator,
            shelf.Reason });
    return rows;
}
