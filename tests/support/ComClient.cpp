/*
 * Drives the nbcom tool over its pipes. The constructor starts it on the bus and waits for its
 * first line, "ready" and its unique bus name. read() splits standard output into lines: "event"
 * lines go to m_events and all others to m_answers in arrival order, and each batch wakes the loop
 * waitUntil runs. send writes one line and takes the oldest answer, so answers match commands
 * because only one command is outstanding at a time.
 */
#include "support/ComClient.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

QString ComClient::program()
{
    return QStringLiteral(NB_TOOLS_DIR "/nbcom/nbcom");
}

ComClient::ComClient(const QString &busAddress)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
    // An ended process must wake waitUntil too, or the wait would last until its timer fires.
    QObject::connect(&m_process, &QProcess::finished, [this] {
        if (m_waiting)
            m_waiting->quit();
    });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), { QStringLiteral("--bus"), busAddress });
    // Without a "ready" line m_name stays empty and isValid() is false.
    if (waitUntil([this] { return !m_answers.isEmpty(); })) {
        const QStringList ready = m_answers.takeFirst();
        if (ready.value(0) == QLatin1String("ready"))
            m_name = ready.value(1);
    }
}

ComClient::~ComClient()
{
    kill();
}

QStringList ComClient::send(const QStringList &fields)
{
    // For example, {"get", "/obj"} is written as "get\t/obj\n".
    m_process.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
    if (!waitUntil([this] { return !m_answers.isEmpty(); }))
        return { QStringLiteral("no answer") };
    return m_answers.takeFirst();
}

QStringList ComClient::ok(const QStringList &fields)
{
    QStringList answer = send(fields);
    if (answer.value(0) != QLatin1String("ok")) {
        qWarning() << "command" << fields << "answered" << answer;
        return {};
    }
    answer.removeFirst();
    return answer;
}

bool ComClient::waitForEvents(int count)
{
    return waitUntil([&] { return m_events.size() >= count; });
}

void ComClient::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(TimeoutMs);
}

bool ComClient::waitUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(TimeoutMs);
    // Each nested loop ends on a line, the process's end or its single-shot timer set to the
    // remaining time; done() is checked again after every wake.
    while (!done() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }
    return done();
}

void ComClient::read()
{
    m_buffer += m_process.readAllStandardOutput();
    // A partial last line stays in m_buffer until its newline arrives.
    int end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        QStringList fields = QString::fromUtf8(m_buffer.left(end)).split(QLatin1Char('\t'));
        m_buffer.remove(0, end + 1);
        // For example, "event\tChanged\t/obj\t1" is stored as {"Changed", "/obj", "1"}.
        if (fields.value(0) == QLatin1String("event")) {
            fields.removeFirst();
            m_events.append(fields);
        } else {
            m_answers.append(fields);
        }
    }
    if (m_waiting)
        m_waiting->quit();
}
