#pragma once

#include "core/TConsoleObserver.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class TOperatorCommands;

// The operator's commands on the automation class object /NBAlarmCOM, as the interface
// org.nimbrel.NBAlarmOperator (org.nimbrel.NBAlarmOperator.xml beside this file): acknowledge
// alarms by id with a comment, shelve and unshelve, list the Alarms list and the shelves. The
// operator is the caller's operating system user, as the bus daemon knows it; where it cannot
// say (a TCP bus), the console's operator. Window thread (the bus delivers calls there).
class TNBAlarmOperator final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNBAlarmOperator)
    Q_CLASSINFO("D-Bus Interface", "org.nimbrel.NBAlarmOperator")
    Q_CLASSINFO("D-Bus Introspection",
        ""
        "  <interface name=\"org.nimbrel.NBAlarmOperator\">\n"
        "    <method name=\"Acknowledge\">\n"
        "      <arg name=\"Ids\" type=\"as\" direction=\"in\"/>\n"
        "      <arg name=\"Comment\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"Count\" type=\"i\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Shelve\">\n"
        "      <arg name=\"Target\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"Minutes\" type=\"u\" direction=\"in\"/>\n"
        "      <arg name=\"Reason\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"Unshelve\">\n"
        "      <arg name=\"Target\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"ListAlarms\">\n"
        "      <arg name=\"Alarms\" type=\"a(sxssss)\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"ListShelved\">\n"
        "      <arg name=\"Shelves\" type=\"a(sxxss)\" direction=\"out\"/>\n"
        "    </method>\n"
        "  </interface>\n")

public:
    static inline const QString Interface = QStringLiteral("org.nimbrel.NBAlarmOperator");
    static inline const QString RefusedError = QStringLiteral("org.nimbrel.Error.Refused");

    // One row of ListAlarms and of ListShelved.
    struct AlarmRow
    {
        QString Id;
        qint64 Time = 0;
        QString Kind;
        QString Station;
        QString Sensor;
        QString Text;
    };
    struct ShelfRow
    {
        QString Target;
        qint64 Since = 0;
        qint64 Until = 0;
        QString Operator;
        QString Reason;
    };

    // What the interface works on; all outlive it.
    struct Wiring
    {
        TOperatorCommands *Commands = nullptr;
        // The Alarms list, newest first.
        std::function<QList<TConsoleObserver::Alarm>()> Alarms;
        // The console's operator, for a caller the bus cannot name.
        std::function<QString()> ConsoleOperator;
    };

    // Serves on object (the class object, served on bus), which owns it.
    TNBAlarmOperator(QObject *object, const QDBusConnection &bus, Wiring wiring);

    // The operator of a call: its sender's user, else the console's operator.
    QString CallerName(const QDBusMessage &message) const;

public slots:
    int Acknowledge(const QStringList &Ids, const QString &Comment, const QDBusMessage &message);
    void Shelve(
        const QString &Target, uint Minutes, const QString &Reason, const QDBusMessage &message);
    void Unshelve(const QString &Target, const QDBusMessage &message);
    QList<TNBAlarmOperator::AlarmRow> ListAlarms();
    QList<TNBAlarmOperator::ShelfRow> ListShelved();

private:
    // Answers the call with an error in place of its reply.
    void refuse(const QDBusMessage &message, const QString &name, const QString &text) const;

    QDBusConnection m_bus;
    Wiring m_wiring;
};

QDBusArgument &operator<<(QDBusArgument &argument, const TNBAlarmOperator::AlarmRow &row);
const QDBusArgument &operator>>(const QDBusArgument &argument, TNBAlarmOperator::AlarmRow &row);
QDBusArgument &operator<<(QDBusArgument &argument, const TNBAlarmOperator::ShelfRow &row);
const QDBusArgument &operator>>(const QDBusArgument &argument, TNBAlarmOperator::ShelfRow &row);

Q_DECLARE_METATYPE(TNBAlarmOperator::AlarmRow)
Q_DECLARE_METATYPE(TNBAlarmOperator::ShelfRow)
