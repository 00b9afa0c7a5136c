// E-mail delivery: messages per second from the SMTP client to the loopback aiosmtpd server
// (tests/support/smtp_server.py), each on its own connection with STARTTLS and AUTH LOGIN,
// as the e-mail sender sends them.

#include "BenchFigures.h"
#include "core/TEmailRec.h"
#include "notify/email/TMailMessage.h"
#include "notify/email/TSmtpClient.h"
#include "support/SmtpTestServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// Makes one QCoreApplication on the first call and returns it on later calls, so repeated
// benchmark runs share the same instance.
QCoreApplication &app()
{
    // argc and argv are static because QCoreApplication needs both to stay valid for as long as
    // the application object lives.
    static int argc = 1;
    static char name[] = "bench_email";
    static char *argv[] = { name, nullptr };
    static QCoreApplication instance(argc, argv);
    return instance;
}

void emailMessagesPerSecond(benchmark::State &state)
{
    app();
    QTemporaryDir certs;
    if (!SmtpTestServer::MakeCertificate(certs.path(), "server", "IP:127.0.0.1")) {
        state.SkipWithError("openssl could not make the test certificate");
        return;
    }
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.Cert = certs.filePath("server.pem");
    options.Key = certs.filePath("server.key");
    options.Auth = QStringLiteral("desk:bench-pass");
    if (!server.Start(options)) {
        state.SkipWithError(qPrintable(server.Error()));
        return;
    }

    TSmtpClient::Options clientOptions;
    // The client takes the server's own certificate as its CA file, so STARTTLS can check the
    // loopback server against it.
    clientOptions.CAFile = certs.filePath("server.pem");
    TSmtpClient client(clientOptions);
    TEmailRec settings;
    settings.HostName = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.From = QStringLiteral("nbalarm@site.test");
    settings.To = QStringLiteral("operator@site.test");
    settings.Cc = QStringLiteral("duty@site.test");
    settings.Authentification = TEmailRec::AuthLogin;
    settings.UserName = QStringLiteral("desk");
    settings.Password = QStringLiteral("bench-pass");
    settings.UseTLS = true;
    QString error;
    // One message is composed before timing, so each iteration measures only the send.
    const std::optional<TMailMessage> message = TMailMessage::Compose(settings,
        QStringLiteral("[03/05/2024 12:00:00] ST1.WL HighHigh alarm 12.5 (limit 10.0)"), &error);
    const TSmtpClient::Observer quiet;

    qint64 sent = 0;
    // The rate uses its own steady clock over the whole loop, so the wall time of every
    // connection, handshake and login counts.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TFailureKind kind;
        if (!client.Send(settings, *message, quiet, &error, &kind)) {
            // A failed send ends the run and records no figures.
            state.SkipWithError(qPrintable(error));
            return;
        }
        ++sent;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 300 messages sent in 3.0 s give 100 messages/s.
    state.counters["messages_per_s"] = benchmark::Counter(double(sent) / seconds);
    BenchFigures::instance().set("email_messages_per_s", double(sent) / seconds, "messages/s");
}

} // namespace

// Real time is used because each send mostly waits on the loopback connection, not on this
// thread's CPU.
BENCHMARK(emailMessagesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

NB_BENCHMARK_MAIN()
