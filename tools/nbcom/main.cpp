// nbcom: an automation client of the alarm console for scripts, operators and tests.
//
// Reads one command a line from standard input, fields separated by tabs, and writes one answer
// line for each ("ok" and the results, or "error", the error name and its message), plus one
// line for every event received: "event", the event name, the object path and the arguments.
//
//   create [COUNT]              a new object of this client's own (or COUNT of them, answered by
//                               the last path or the first error); the last becomes the current one
//   active                      the path of the active object (the one item links announce on)
//   use PATH                    makes PATH the current object
//   advise [COUNT]              connects this client as a sink of the current object (COUNT
//                               times: answered by the last cookie or the first error)
//   unadvise COOKIE             disconnects that sink
//   release                     releases the current object
//   call METHOD [ARG...]        a member of org.nimbrel.INBAlarmDataCOM on the current object
//   get NAME | set NAME VALUE   a property of org.nimbrel.INBAlarmDataCOM
//   quit
//
// The current object starts as the shared object /NBAlarmCOM. Options: --bus ADDRESS (default:
// the session bus), --service NAME (default org.nimbrel.NBAlarm).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace {

const QString DataInterface = QStringLiteral("org.nimbrel.INBAlarmDataCOM");
const QString EventsInterface = QStringLiteral("org.nimbrel.INBAlarmDataCOMEvents");
const QString ClassInterface = QStringLiteral("org.nimbrel.NBAlarmCOM");
const QString ObjectInterface = QStringLiteral("org.nimbrel.NBAlarmCOMObject");
const QString ClassPath = QStringLiteral("/NBAlarmCOM");

void say(const QStringList &fields)
{
    static QTextStream out(stdout);
    out << fields.join(QLatin1Char('\t')) << Qt::endl;
}

class Client final : public QObject
{
    Q_OBJECT

public:
    Client(const QDBusConnection &bus, const QString &service)
        : m_bus(bus)
        , m_service(service)
    {
        for (const char *event : { "OnItemChange", "OnAppShutdown" })
            m_bus.connect(QString(), QString(), EventsInterface, QString::fromLatin1(event), this,
                SLOT(onEvent(QDBusMessage)));
    }

    // False ends the program.
    bool run(const QStringList &fields)
    {
        const QString command = fields.value(0);
        const QStringList args = fields.mid(1);
        if (command == QLatin1String("quit"))
            return false;
        if (command == QLatin1String("create")) {
            QDBusMessage reply;
            for (int left = count(args); left > 0; --left) {
                reply = call(ClassPath, ClassInterface, QStringLiteral("CreateObject"), {});
                if (reply.type() != QDBusMessage::ReplyMessage)
                    break;
                m_path = reply.arguments().value(0).value<QDBusObjectPath>().path();
            }
            answer(reply);
        } else if (command == QLatin1String("active")) {
            answer(call(ClassPath, ClassInterface, QStringLiteral("GetActiveObject"), {}));
        } else if (command == QLatin1String("use")) {
            m_path = args.value(0);
            say({ QStringLiteral("ok") });
        } else if (command == QLatin1String("advise")) {
            QDBusMessage reply;
            for (int left = count(args); left > 0; --left) {
                reply = call(m_path, ObjectInterface, QStringLiteral("Advise"), {});
                if (reply.type() != QDBusMessage::ReplyMessage)
                    break;
            }
            answer(reply);
        } else if (command == QLatin1String("unadvise")) {
            answer(call(m_path, ObjectInterface, QStringLiteral("Unadvise"),
                { QVariant::fromValue(args.value(0).toUInt()) }));
        } else if (command == QLatin1String("release")) {
            answer(call(m_path, ObjectInterface, QStringLiteral("Release"), {}));
        } else if (command == QLatin1String("call") && !args.isEmpty()) {
            QVariantList values;
            for (const QString &arg : args.mid(1))
                values.append(arg);
            answer(call(m_path, DataInterface, args.first(), values));
        } else if (command == QLatin1String("get") && args.size() == 1) {
            answer(call(m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"), { DataInterface, args.first() }));
        } else if (command == QLatin1String("set") && args.size() == 2) {
            answer(call(m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Set"),
                { DataInterface, args.first(), QVariant::fromValue(QDBusVariant(args.last())) }));
        } else {
            say({ QStringLiteral("error"), QStringLiteral("usage"),
                fields.join(QLatin1Char(' ')) });
        }
        return true;
    }

private slots:
    void onEvent(const QDBusMessage &event)
    {
        QStringList fields { QStringLiteral("event"), event.member(), event.path() };
        for (const QVariant &arg : event.arguments())
            fields.append(arg.toString());
        say(fields);
    }

private:
    // The optional COUNT of a repeated command: at least once.
    static int count(const QStringList &args)
    {
        return args.isEmpty() ? 1 : qMax(1, args.first().toInt());
    }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
        const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
        message.setArguments(args);
        return m_bus.call(message, QDBus::Block, 30000);
    }

    static bool answer(const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            say({ QStringLiteral("error"), reply.errorName(), reply.errorMessage() });
            return false;
        }
        QStringList fields { QStringLiteral("ok") };
        for (QVariant arg : reply.arguments()) {
            if (arg.canConvert<QDBusVariant>())
                arg = arg.value<QDBusVariant>().variant();
            if (arg.canConvert<QDBusObjectPath>())
                fields.append(arg.value<QDBusObjectPath>().path());
            else
                fields.append(arg.toString());
        }
        say(fields);
        return true;
    }

    QDBusConnection m_bus;
    QString m_service;
    QString m_path = ClassPath;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Automation client of NB Alarm: commands on standard input."));
    parser.addHelpOption();
    const QCommandLineOption busOption(QStringLiteral("bus"),
        QStringLiteral("bus address (default: session bus)"), QStringLiteral("address"));
    const QCommandLineOption serviceOption(QStringLiteral("service"),
        QStringLiteral("service name (default org.nimbrel.NBAlarm)"), QStringLiteral("name"),
        QStringLiteral("org.nimbrel.NBAlarm"));
    parser.addOptions({ busOption, serviceOption });
    parser.process(application);

    const QDBusConnection bus = parser.isSet(busOption)
        ? QDBusConnection::connectToBus(parser.value(busOption), QStringLiteral("nbcom"))
        : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say({ QStringLiteral("error"), QStringLiteral("bus"), bus.lastError().message() });
        return 1;
    }
    Client client(bus, parser.value(serviceOption));
    say({ QStringLiteral("ready"), bus.baseService() });

    // Standard input is read as it comes, so events are shown between commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char chunk[4096];
        const ssize_t size = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (size <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, size);
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (!client.run(line.split(QLatin1Char('\t')))) {
                QCoreApplication::quit();
                return;
            }
        }
    });
    return application.exec();
}

#include "main.moc"
