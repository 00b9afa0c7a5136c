#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

// Watches the console's connection to this computer's suite bus: says when it breaks (the bus
// daemon ended or was restarted) and, once a new connection can be made, that the bus is back,
// with that connection. Checked every CheckIntervalMs; a check costs no call to the bus while
// the connection holds, and one attempt to connect while it is lost. Window thread.
class TSuiteBusWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSuiteBusWatch)

public:
    static constexpr int CheckIntervalMs = 1000;

    explicit TSuiteBusWatch(QObject *parent = nullptr);
    ~TSuiteBusWatch() override;

    // Takes the current connection and begins the checks. A bus absent now counts as lost
    // (without a lost signal): back follows as soon as it can be reached.
    void Start();
    void Stop();
    bool IsLost() const { return m_lost; }
    void SetCheckInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

signals:
    void lost();
    void back(const QDBusConnection &bus);

private:
    void check();

    QTimer m_timer;
    QDBusConnection m_bus { QStringLiteral("nbsuite-none") };
    bool m_lost = false;
};
