// The pager channel against an SNPP server on loopback: one SNPP dialogue (connect, greeting,
// PAGE, MESS, SEND, QUIT) per page. The server runs on a thread of its own with its event loop;
// the client, or the channel with its sender thread, on the benchmark's side.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "SnppSimServer.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/TSnppClient.h"
#include "support/ConsoleServicesStub.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString AlarmText = QStringLiteral("[03/05/2024 12:00:00] ST1.WL HighHigh 12.50 ft");

// The server on its own thread, for the whole run.
class ServerThread final
{
public:
    ServerThread()
    {
        m_thread.reset(QThread::create([this] {
            SnppSimServer server;
            m_listening = server.Listen();
            m_port = server.Port();
            m_server = &server;
            m_ready.release();
            QEventLoop loop; // QThread::quit() ends it
            loop.exec();
            m_server = nullptr;
        }));
        m_thread->start();
        m_ready.acquire();
    }
    ~ServerThread()
    {
        m_thread->quit();
        m_thread->wait();
    }
    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }
    int pagesSent() const { return m_server->PagesSent(); }

private:
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    SnppSimServer *m_server = nullptr;
    bool m_listening = false;
    quint16 m_port = 0;
};

ServerThread &server()
{
    BenchApplication();
    static ServerThread thread;
    return thread;
}

// One page by the client alone: the dialogue's round trips.
void BM_SnppDialogue(benchmark::State &state)
{
    ServerThread &srv = server();
    if (!srv.listening()) {
        state.SkipWithError("no SNPP server");
        return;
    }
    TSnppClient client;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QString error;
        TFailureKind kind;
        if (!client.SendPage(QStringLiteral("127.0.0.1"), srv.port(), QStringLiteral("4106"),
                AlarmText, &error, &kind)) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    if (state.iterations() > 0)
        BenchFigures::instance().set(
            "snpp_dialogue_ms", 1000.0 * seconds / double(state.iterations()), "ms");
}

// Pages through the channel: a burst of jobs queued at once, each with one pager id, until the
// server has taken the last one.
void BM_PagerChannel(benchmark::State &state)
{
    ServerThread &srv = server();
    if (!srv.listening()) {
        state.SkipWithError("no SNPP server");
        return;
    }
    const int burst = int(state.range(0));
    ConsoleServicesStub console;
    TPagerChannel channel;
    channel.StartSender(console);
    TPagerRec settings;
    settings.HostName = QStringLiteral("127.0.0.1");
    settings.Port = QString::number(srv.port());
    settings.PagerID = { QStringLiteral("4106") };
    int seq = 1;
    double seconds = 0;
    for (auto _ : state) {
        const int target = srv.pagesSent() + burst;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < burst; ++i, ++seq)
            channel.QueuePage(seq, 4, settings, AlarmText);
        const auto giveUp = start + std::chrono::seconds(60);
        while (srv.pagesSent() < target && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (srv.pagesSent() < target) {
            state.SkipWithError("pages missing after 60 s");
            break;
        }
        channel.SenderQueue().RemoveFinished(); // the outbox clean-up
    }
    state.SetItemsProcessed(state.iterations() * burst);
    if (seconds > 0)
        BenchFigures::instance().set(
            "snpp_pages_per_s", double(state.iterations() * burst) / seconds, "pages/s");
}

} // namespace

BENCHMARK(BM_SnppDialogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagerChannel)->Arg(200)->Unit(benchmark::kMillisecond);

NB_BENCHMARK_MAIN()
