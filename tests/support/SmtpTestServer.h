#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The loopback SMTP server of tests/support/smtp_server.py (aiosmtpd), started by a test or a
// benchmark and ended with it. What it receives is read back from its folder.
class SmtpTestServer final
{
public:
    struct Options
    {
        QString Mode = QStringLiteral("smtp"); // smtp, silent, greet421, greet554, drop, hostile
        QString Cert; // with Key: STARTTLS offered (or implicit TLS)
        QString Key;
        bool ImplicitTls = false;
        QString Auth; // "user:password": AUTH accepted for these only
        int Port = 0; // 0: any free port
        int FailFirst = 0; // smtp mode: the first N messages are answered 421 (and recorded)
        QString RefuseRcpt; // smtp mode: RCPT of this address is answered 550
    };

    SmtpTestServer() = default;
    SmtpTestServer(const SmtpTestServer &) = delete;
    SmtpTestServer &operator=(const SmtpTestServer &) = delete;
    ~SmtpTestServer() { Stop(); }

    static QString Script()
    {
        return QStringLiteral(NB_SOURCE_DIR "/tests/support/smtp_server.py");
    }

    // Starts the server and waits until it listens; false with the reason in Error().
    bool Start(const Options &options)
    {
        QStringList args { Script(), QStringLiteral("--out"), m_out.path(),
            QStringLiteral("--mode"), options.Mode, QStringLiteral("--port"),
            QString::number(options.Port) };
        if (!options.Cert.isEmpty())
            args << QStringLiteral("--cert") << options.Cert << QStringLiteral("--key")
                 << options.Key;
        if (options.ImplicitTls)
            args << QStringLiteral("--implicit-tls");
        if (!options.Auth.isEmpty())
            args << QStringLiteral("--auth") << options.Auth;
        if (options.FailFirst > 0)
            args << QStringLiteral("--fail-first") << QString::number(options.FailFirst);
        if (!options.RefuseRcpt.isEmpty())
            args << QStringLiteral("--refuse-rcpt") << options.RefuseRcpt;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's interpreter: the first python3 on PATH may not see Debian's modules.
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000)) {
                m_error = QStringLiteral("the SMTP test server did not start");
                return false;
            }
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("READY ")) {
            m_error = QString::fromUtf8(line);
            return false;
        }
        m_port = line.mid(6).toInt();
        return true;
    }

    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    int Port() const { return m_port; }
    QString Error() const { return m_error; }
    QString Folder() const { return m_out.path(); }

    // The messages received so far, in the order they came.
    QList<QJsonObject> Messages() const
    {
        QList<QJsonObject> messages;
        for (int n = 1;; ++n) {
            QFile file(m_out.filePath(QStringLiteral("%1.json").arg(n)));
            if (!file.open(QIODevice::ReadOnly))
                return messages;
            messages.append(QJsonDocument::fromJson(file.readAll()).object());
        }
    }
    int MessageCount() const { return int(Messages().size()); }

    // One line per ended connection: its SMTP verbs, comma-separated.
    QStringList Sessions() const
    {
        QFile file(m_out.filePath(QStringLiteral("sessions.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A self-signed certificate for altName (e.g. "IP:127.0.0.1", "DNS:wrong.example") and its
    // key, made with openssl into folder as <name>.pem and <name>.key; false when openssl failed.
    static bool MakeCertificate(const QString &folder, const QString &name, const QString &altName)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"),
                folder + QLatin1Char('/') + name + QStringLiteral(".key"), QStringLiteral("-out"),
                folder + QLatin1Char('/') + name + QStringLiteral(".pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=nbalarm-test"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + altName });
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
            && openssl.exitCode() == 0;
    }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    QString m_error;
    int m_port = 0;
};
