// The DDE layer over the local socket: request round trips and the fan-out of one change.
// The server runs on a thread of its own with its event loop, as on the GUI thread; the
// clients run on the benchmark's thread.

#include "BenchFigures.h"
#include "links/dde/TDdeClient.h"
#include "links/dde/TDdeServer.h"
#include "links/dde/TDdeServerHandler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class ValueHandler final : public TDdeServerHandler
{
public:
    std::optional<QString> request(const QString &, const QString &, const QString &) override
    {
        return QStringLiteral("2024/03/05 12:00:00");
    }
    bool adviseStart(const QString &, const QString &, const QString &) override { return true; }
};

// The server on its own thread, for the whole run.
class ServerThread final
{
public:
    ServerThread()
    {
        m_thread.reset(QThread::create([this] {
            ValueHandler handler;
            TDdeServer server;
            server.setSocketDirectory(m_dir.path());
            server.setHandler(&handler);
            server.addService(QStringLiteral("NBSetup"));
            server.addTopic(QStringLiteral("NBSetup"), QStringLiteral("DATA"));
            m_server = &server;
            m_native = pthread_self();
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
    TDdeAddress address() const
    {
        return TDdeAddress::forService(QStringLiteral("NBSetup"), m_dir.path());
    }
    // Posts from the server's own thread.
    void post(const QString &value)
    {
        TDdeServer *server = m_server;
        QMetaObject::invokeMethod(server, [server, value] {
            server->postAdvise(QStringLiteral("NBSetup"), QStringLiteral("DATA"),
                QStringLiteral("$LASTALARM"), value);
        });
    }

    // Puts the server's thread and the calling thread on the given cores.
    void setCores(const cpu_set_t &cores)
    {
        pthread_setaffinity_np(m_native, sizeof cores, &cores);
        pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
    }

private:
    QTemporaryDir m_dir;
    pthread_t m_native {};
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    TDdeServer *m_server = nullptr;
};

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_dde";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return app;
}

ServerThread &server()
{
    application();
    static ServerThread thread;
    return thread;
}

// Request round trips; with a range of 1 the client's and the server's threads share one core,
// which leaves out the time a core takes to wake up for the other thread (long on a virtual
// machine whose cores are idle), so that only the work of the layer counts.
void BM_DdeRequest(benchmark::State &state)
{
    ServerThread &srv = server();
    const bool sameCore = state.range(0) == 1;
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    if (sameCore) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        srv.setCores(one);
    }
    TDdeClient client;
    if (!client.connectToService(
            srv.address(), QStringLiteral("NBSetup"), QStringLiteral("DATA"))) {
        state.SkipWithError("no conversation");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!client.request(QStringLiteral("$LASTUPDATE"))) {
            state.SkipWithError("request failed");
            break;
        }
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sameCore)
        srv.setCores(all);
    state.SetItemsProcessed(state.iterations());
    BenchFigures::instance().set(sameCore ? "dde_requests_same_core_per_s" : "dde_requests_per_s",
        double(state.iterations()) / seconds, "requests/s");
}
BENCHMARK(BM_DdeRequest)->Arg(0)->Arg(1)->MinTime(2.0);

// Reference: the same round trip with nothing but a Unix socket pair and a thread that echoes
// (blocking reads and writes, no event loop, no protocol). On a virtual machine with idle cores
// most of a round trip is spent waking the other thread's core.
void BM_SocketPingPong(benchmark::State &state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echo([fd = fds[1]] {
        char buffer[64];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0 || ::write(fd, buffer, size_t(n)) != n)
                return;
        }
    });
    const char request[] = "REQUEST 1 $LASTUPDATE\n";
    char reply[64];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (::write(fds[0], request, sizeof request - 1) != ssize_t(sizeof request - 1)
            || ::read(fds[0], reply, sizeof reply) <= 0) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    echo.join();
    ::close(fds[1]);
    BenchFigures::instance().set(
        "socket_pingpong_per_s", double(state.iterations()) / seconds, "round trips/s");
}
BENCHMARK(BM_SocketPingPong)->MinTime(2.0);

void BM_AdviseFanout100(benchmark::State &state)
{
    constexpr int Conversations = 100;
    ServerThread &srv = server();
    std::vector<std::unique_ptr<TDdeClient>> clients;
    int received = 0;
    for (int i = 0; i < Conversations; ++i) {
        auto client = std::make_unique<TDdeClient>();
        if (!client->connectToService(
                srv.address(), QStringLiteral("NBSetup"), QStringLiteral("DATA"))
            || !client->adviseStart(QStringLiteral("$LASTALARM"))) {
            state.SkipWithError("no advise loop");
            return;
        }
        QObject::connect(client.get(), &TDdeClient::adviseData, [&] { ++received; });
        clients.push_back(std::move(client));
    }
    double worstMs = 0, totalMs = 0;
    int round = 0;
    for (auto _ : state) {
        received = 0;
        const auto start = std::chrono::steady_clock::now();
        srv.post(QStringLiteral("[03/05/2024 12:00:00] ,alarm %1").arg(++round));
        while (received < Conversations)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
    }
    BenchFigures::instance().set(
        "dde_advise_fanout_100_ms", totalMs / double(state.iterations()), "ms");
    BenchFigures::instance().set("dde_advise_fanout_100_worst_ms", worstMs, "ms");
}
BENCHMARK(BM_AdviseFanout100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

} // namespace

NB_BENCHMARK_MAIN()
