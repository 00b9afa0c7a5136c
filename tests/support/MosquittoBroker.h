#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's mosquitto broker on two free loopback ports, for a test program: one plain, one TLS
// with a certificate for 127.0.0.1 and localhost signed by a test CA made at start, both taking
// only the user of a password file (mosquitto_passwd). A second CA that signed nothing stands
// for an untrusted one. Nothing is kept across a restart (no persistence).
class MosquittoBroker final
{
public:
    static inline const QString User = QStringLiteral("console");
    static inline const QString Password = QStringLiteral("s3cret-pass");

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Makes the certificates and password file (once) and starts the broker; false, with
    // errorString(), when it does not listen within 15 s.
    bool start();
    // Ends the broker (SIGTERM) and waits for it.
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString errorString() const { return m_error; }

    quint16 plainPort() const { return m_plainPort; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString untrustedCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.pem")); }
    // A file (mode 0600) that holds Password, or another password, on its first line.
    QString passwordFile(const QString &password = Password) const;
    QString dir() const { return m_dir.path(); }
    QByteArray log();

private:
    bool prepare();
    bool run(const QString &program, const QStringList &arguments);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
    bool m_prepared = false;
    QString m_error;
    QByteArray m_log;
};
