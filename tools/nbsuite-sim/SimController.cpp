/*
 * Drives a SimServer from text commands. Each command either emits one of the server's signals
 * (item change, heartbeat, refresh, reset-all, identity, shutdown) or queries or reconfigures the
 * server. Command() parses a single line; the heartbeat timer and nextScriptLine() both go through
 * it. startScript() loads a script and nextScriptLine() steps through it, pausing on sleep with a
 * single-shot timer or on wait-subscriber until the server's subscribed signal resumes it.
 * walkOnce() builds item-change data from the network's random-walk settings and keeps each
 * STATION.SENSOR's last value in m_values between rounds.
 */
#include "SimController.h"

#include "SimServer.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

namespace {

// "\r", "\n", "\t" and "\\" in a raw data text.
QString unescape(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash with a following character takes both: "a\nb" becomes a, newline, b, and
        // "\x" becomes "x". A lone trailing backslash is kept as it is.
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            if (next == QLatin1Char('r'))
                out += QLatin1Char('\r');
            else if (next == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                out += QLatin1Char('\t');
            else
                out += next;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// "now", a suite time in seconds, or a local date-time "2024-03-05T12:00:00".
bool dataTime(const QString &text, SuiteTime &time)
{
    if (text.compare(QLatin1String("now"), Qt::CaseInsensitive) == 0) {
        time = SuiteNow();
        return true;
    }
    bool ok = false;
    // Tried before the date form, so a plain number like "86400" is read as suite seconds and not
    // as a date.
    const qint64 seconds = text.toLongLong(&ok);
    if (ok) {
        time = seconds;
        return ok;
    }
    const QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    // An empty or unparsable text fails here, which makes "notice ITEM" with no time an error.
    if (!when.isValid())
        return false;
    time = QDateTimeToSuite(when);
    return true;
}

// Splits off the first word of line.
QString takeWord(QString &line)
{
    line = line.trimmed();
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QString word = blank < 0 ? line : line.left(blank);
    // The rest is trimmed too, so repeated takeWord() calls step over runs of blanks.
    line = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
    return word;
}

QString decimalText(double value, int digits)
{
    // Digits are clamped to 0..9, and QString::number always writes '.'; for example 12.345 with 1
    // digit gives "12.3" before the separator swap.
    QString text = QString::number(value, 'f', qBound(0, digits, 9));
    const QChar separator = SuiteLocale::current().decimalSeparator;
    if (separator != QLatin1Char(',')) // a comma would split the record
        text.replace(QLatin1Char('.'), separator);
    return text;
}

} // namespace

SimController::SimController(SimServer &server, const SimNetwork &network, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_network(network)
{
    // Heartbeats go through Command() so that they share the counter and the emit path with a
    // typed "heartbeat".
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { Command(QStringLiteral("heartbeat")); });
    connect(&m_walkTimer, &QTimer::timeout, this, &SimController::walkOnce);
    // A script parked on wait-subscriber resumes on the next event-loop pass. The flag is cleared
    // first, so later subscriptions do not restart it.
    connect(&m_server, &SimServer::subscribed, this, [this] {
        if (m_waitingForSubscriber) {
            m_waitingForSubscriber = false;
            QTimer::singleShot(0, this, &SimController::nextScriptLine);
        }
    });
}

QString SimController::commandHelp()
{
    return QStringLiteral(
        "Commands (stdin, script lines, or the bus method org.nimbrel.SuiteSim.Command):\n"
        "  notice ITEM TIME RECORDS  item change: TIME is now, suite seconds or "
        "2024-03-05T12:00:00;\n"
        "                            RECORDS as STATION.SENSOR,VALUE[,STATION.SENSOR,VALUE...]\n"
        "  raw ITEM DATA             item change with DATA as given (\\r \\n \\t \\\\ escapes)\n"
        "  from APPID ITEM DATA      the same with another sender identity\n"
        "  heartbeat | refresh | resetall | identity\n"
        "  shutdown [stay]           shutdown event; a data server then ends unless 'stay'\n"
        "  misbehave MODE [ONLY]     setup server: none short types empty huge signature silent "
        "error late;\n"
        "                            ONLY: just that setting key or STATION.SENSOR setup\n"
        "  subscriptions | users     items subscribed (APPID ITEM), users reported\n"
        "  callers                   unique bus names of the setup server's callers\n"
        "  walk                      one round of the random-walk generator now\n"
        "  sleep SECONDS | wait-subscriber   (scripts)\n"
        "  quit\n");
}

void SimController::startHeartbeat(int seconds)
{
    // A zero or negative interval starts no timer.
    if (seconds > 0)
        m_heartbeat.start(seconds * 1000);
}

void SimController::startRandomWalk(double seconds, quint32 seed, const QStringList &stations)
{
    m_random.seed(seed);
    // With no stations given, every station of the network walks. The seed makes a run repeatable.
    m_walkStations = stations.isEmpty() ? m_network.stations() : stations;
    // The stations are kept even without a timer, so the walk command still uses them.
    if (seconds > 0)
        m_walkTimer.start(int(seconds * 1000));
}

bool SimController::startScript(const QString &fileName, bool loop, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read script %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // Blank and '#' lines are dropped on loading, so the stored lines no longer match the file's
    // line numbers.
    m_script.clear();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            m_script.append(line);
    }
    m_scriptLine = 0;
    m_loop = loop;
    // The first step is deferred to the event loop, so it runs after the caller has returned.
    QTimer::singleShot(0, this, &SimController::nextScriptLine);
    return true;
}

void SimController::nextScriptLine()
{
    // Commands run back to back until a sleep or wait-subscriber returns control. With loop set,
    // the index wraps to 0, and an empty script ends the loop either way.
    while (m_scriptLine < m_script.size() || (m_loop && !m_script.isEmpty())) {
        if (m_scriptLine >= m_script.size())
            m_scriptLine = 0;
        QString line = m_script.at(m_scriptLine++);
        const QString word = takeWord(line).toLower();
        if (word == QLatin1String("sleep")) {
            const double seconds = line.toDouble();
            // A negative or unreadable duration becomes 0 ms, which only yields once to the event
            // loop.
            QTimer::singleShot(qMax(0, int(seconds * 1000)), this, &SimController::nextScriptLine);
            return;
        }
        if (word == QLatin1String("wait-subscriber")) {
            // A wait-subscriber with subscribers already present is passed over at once.
            if (m_server.subscriptions().isEmpty()) {
                m_waitingForSubscriber = true;
                return;
            }
            continue;
        }
        const QString result = Command(word + QLatin1Char(' ') + line);
        // m_scriptLine has already been advanced, so the reported number is the 1-based position
        // among the kept lines.
        if (result.startsWith(QLatin1String("ERROR")))
            QTextStream(stderr) << "nbsuite-sim: script line " << m_scriptLine << ": " << result
                                << Qt::endl;
    }
}

QString SimController::defaultItem() const
{
    const QStringList items = AppInfo(m_server.app()).Items;
    // The server app's first listed item is used, or the literal item when the app lists none.
    return items.isEmpty() ? QStringLiteral("$GOESTIMED") : items.constFirst();
}

void SimController::sendNotice(const QString &item, const QString &data, const QString &appId)
{
    // An empty appId means the server's own identity is the sender.
    emit m_server.OnItemChange(appId.isEmpty() ? m_server.appId() : appId, item, data);
}

void SimController::walkOnce()
{
    const SuiteTime now = SuiteNow();
    for (const QString &station : std::as_const(m_walkStations)) {
        QStringList records;
        for (const QString &sensor : m_network.sensors(station)) {
            // Sensors without a walk setting are skipped. A station left with no records sends no
            // notice.
            const auto walk = m_network.walk(station, sensor);
            if (!walk)
                continue;
            const QString key = station + QLatin1Char('.') + sensor;
            // A key starts at walk->Start and then continues from its last value.
            double value = m_values.value(key, walk->Start);
            value += (m_random.generateDouble() * 2 - 1) * walk->Step;
            // A step past a bound bounces back: with Max 10, 9.5 plus 1.2 gives 10.7, which
            // becomes 9.3. qBound catches steps larger than the whole range.
            if (value > walk->Max) // reflect at the bounds
                value = 2 * walk->Max - value;
            if (value < walk->Min)
                value = 2 * walk->Min - value;
            value = qBound(walk->Min, value, walk->Max);
            m_values.insert(key, value);
            records << key << decimalText(value, walk->Digits);
        }
        // One notice per station, all stamped with the same time, shaped as
        // TIME,STATION.SENSOR,VALUE,...
        if (!records.isEmpty())
            sendNotice(defaultItem(),
                FormatText(QStringLiteral("%j"), { qint64(now) }) + QLatin1Char(',')
                    + records.join(QLatin1Char(',')));
    }
}

QString SimController::Command(const QString &commandLine)
{
    QString line = commandLine;
    const QString word = takeWord(line).toLower();
    const QString ok = QStringLiteral("OK");
    const QString appId = m_server.appId();

    if (word == QLatin1String("notice")) {
        const QString item = takeWord(line);
        const QString time = takeWord(line);
        SuiteTime t = 0;
        if (item.isEmpty() || !dataTime(time, t))
            return QStringLiteral("ERROR: notice ITEM TIME RECORDS");
        // The notice's data text is returned so that the caller sees exactly what was sent.
        QString data = FormatText(QStringLiteral("%j"), { qint64(t) });
        if (!line.isEmpty())
            data += QLatin1Char(',') + line;
        sendNotice(item, data);
        return data;
    }
    if (word == QLatin1String("raw")) {
        const QString item = takeWord(line);
        if (item.isEmpty())
            return QStringLiteral("ERROR: raw ITEM DATA");
        sendNotice(item, unescape(line));
        return ok;
    }
    if (word == QLatin1String("from")) {
        const QString sender = takeWord(line);
        const QString item = takeWord(line);
        // Only the item is checked; with just "from X" the item is empty and the command fails.
        if (item.isEmpty())
            return QStringLiteral("ERROR: from APPID ITEM DATA");
        sendNotice(item, unescape(line), sender);
        return ok;
    }
    if (word == QLatin1String("heartbeat")) {
        // The counter increases with each heartbeat, whether from the timer or typed.
        emit m_server.OnHeartBeat(appId, QString::number(++m_beats));
        return ok;
    }
    if (word == QLatin1String("refresh")) {
        emit m_server.OnRefresh(appId);
        return ok;
    }
    if (word == QLatin1String("resetall")) {
        emit m_server.OnResetAll(appId);
        return ok;
    }
    if (word == QLatin1String("identity")) {
        emit m_server.OnIdentity(appId);
        return ok;
    }
    if (word == QLatin1String("shutdown")) {
        emit m_server.OnShutdown(appId);
        // The NBSetup server always stays; for other apps, only a literal "stay" keeps the process
        // running.
        const bool stay = m_server.app() == SuiteApp::NBSetup
            || line.compare(QLatin1String("stay"), Qt::CaseInsensitive) == 0;
        if (!stay) // let the signal leave before the connection closes
            QTimer::singleShot(200, qApp, &QCoreApplication::quit);
        return ok;
    }
    if (word == QLatin1String("misbehave")) {
        const QString mode = line.section(QLatin1Char(' '), 0, 0);
        // Everything after the mode is the ONLY filter, spaces included.
        const QString only = line.section(QLatin1Char(' '), 1).trimmed();
        return m_server.setMisbehave(mode, only) ? ok : QStringLiteral("ERROR: unknown mode");
    }
    if (word == QLatin1String("subscriptions"))
        return m_server.subscriptions().join(QLatin1Char('\n'));
    if (word == QLatin1String("users"))
        return m_server.users().join(QLatin1Char('\n'));
    if (word == QLatin1String("callers"))
        return m_server.callers().join(QLatin1Char('\n'));
    if (word == QLatin1String("walk")) {
        // Without startRandomWalk(), the first walk falls back to every network station.
        if (m_walkStations.isEmpty())
            m_walkStations = m_network.stations();
        walkOnce();
        return ok;
    }
    if (word == QLatin1String("quit")) {
        // Quitting is deferred, so "OK" is returned before the event loop ends.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return ok;
    }
    // Empty lines and '#' comments return OK, so they are ignored from stdin or the bus as well.
    if (word.isEmpty() || word.startsWith(QLatin1Char('#')))
        return ok;
    return QStringLiteral("ERROR: unknown command \"%1\"").arg(word);
}
