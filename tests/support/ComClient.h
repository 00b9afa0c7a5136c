#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

class QEventLoop;

// One automation client of the console (tools/nbcom) in a process of its own: commands go to
// its standard input, answers and events come back as tab-separated lines. Killed with the
// object.
class ComClient final
{
public:
    static constexpr int TimeoutMs = 30000;

    static QString program();

    explicit ComClient(const QString &busAddress);
    ~ComClient();
    ComClient(const ComClient &) = delete;
    ComClient &operator=(const ComClient &) = delete;

    // Started and connected to the bus.
    bool isValid() const { return !m_name.isEmpty(); }
    // Its unique bus name.
    QString name() const { return m_name; }

    // The answer to one command: "ok" and the results, or "error", the name and the message.
    QStringList send(const QStringList &fields);
    // The results of a command that must succeed (empty, with a warning, otherwise).
    QStringList ok(const QStringList &fields);
    // A new object of the client's own (empty on failure).
    QString create() { return ok({ QStringLiteral("create") }).value(0); }

    // Events received so far, each: name, object path, arguments.
    QList<QStringList> events() const { return m_events; }
    bool waitForEvents(int count);

    // SIGKILL, as a crash ends it; waits until it has gone.
    void kill();

private:
    void read();
    // Runs the event loop until done() holds (true), the process ends or TimeoutMs pass. Each
    // line from the client wakes it at once, so a command costs one round trip and no polling.
    bool waitUntil(const std::function<bool()> &done);

    QProcess m_process;
    QByteArray m_buffer;
    QList<QStringList> m_answers;
    QList<QStringList> m_events;
    QString m_name;
    QEventLoop *m_waiting = nullptr;
};
