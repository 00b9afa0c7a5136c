#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real Prometheus Alertmanager on loopback, started by a test or a benchmark with a generated
// configuration: one route (group_wait 1s) to a webhook_configs receiver at sinkUrl, resolved
// notifications sent too, and its own storage folder. Ended with the object.
class AlertmanagerProcess final
{
public:
    static inline const QString Program = QStringLiteral("/usr/bin/prometheus-alertmanager");

    AlertmanagerProcess() = default;
    AlertmanagerProcess(const AlertmanagerProcess &) = delete;
    AlertmanagerProcess &operator=(const AlertmanagerProcess &) = delete;
    ~AlertmanagerProcess();

    static bool Installed();

    // Starts it and waits (at most 30 s) until it is ready; false with the reason in Error().
    bool Start(const QString &sinkUrl, int resolveTimeoutSeconds = 300);
    void Stop();

    // "http://127.0.0.1:<port>"
    QString Url() const;
    QString Error() const { return m_error; }
    // GET <Url>/api/v2/alerts: the alerts it holds now (JSON), empty on failure.
    QByteArray Alerts() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
