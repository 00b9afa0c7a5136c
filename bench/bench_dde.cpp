// The DDE layer over the local socket: request round trips and the fan-out of one change.
// The server runs on a thread of its own with its event loop, as on the GUI thread; the
// clients run on the benchmark's thread.
//
// The request rate after a flood goes through the program's own DDE service and console core:
// every transaction's status line goes into the console's status line list and, from there, into
// the status view's text (TStatusDocument over a plain QTextDocument: the window's text widget
// itself needs Widgets, which a benchmark does not link).

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "app/TStatusDocument.h"
#include "links/TDdeService.h"
#include "links/TNBAlarmDatabase.h"
#include "links/dde/TDdeClient.h"
#include "links/dde/TDdeServer.h"
#include "links/dde/TDdeServerHandler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTextDocument>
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

// The console core with the program's DDE service and the status view's text, on a thread of its
// own (the window thread), for the whole run.
class ConsoleThread final
{
public:
    ConsoleThread()
    {
        m_thread.reset(QThread::create([this] {
            TAlarmConsole::Options options;
            options.PublishOnBus = false; // the service below listens in a private folder
            TAlarmConsole console(options);
            QTextDocument view;
            TStatusDocument statusText(console, view);
            TDdeService::Options dde;
            dde.SocketDirectory = m_dir.path();
            dde.NetworkShares = false;
            TDdeService service(console, dde);
            service.SetStore(&console.Items());
            service.AddTopics();
            service.Server().setRefuseSelfConnections(false); // the clients run in this program
            console.Items().SetAutoAdd(true, QString());
            console.Items().SetItemValue(
                QStringLiteral("$LASTUPDATE"), QStringLiteral("2024/03/05 12:00:00"));
            m_console = &console;
            m_view = &view;
            m_ready.release();
            QEventLoop loop; // QThread::quit() ends it
            loop.exec();
            service.Shutdown();
            m_console = nullptr;
        }));
        m_thread->start();
        m_ready.acquire();
    }
    ~ConsoleThread()
    {
        m_thread->quit();
        m_thread->wait();
    }
    TDdeAddress address() const
    {
        return TDdeAddress::forService(TDdeService::ServiceName, m_dir.path());
    }
    // What the status list and the view hold, asked on the console's thread.
    std::pair<int, qsizetype> statusSize() const
    {
        std::pair<int, qsizetype> size;
        QMetaObject::invokeMethod(
            m_console,
            [&] {
                size = { m_console->StatusLines().Count(), m_view->characterCount() };
            },
            Qt::BlockingQueuedConnection);
        return size;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    TAlarmConsole *m_console = nullptr;
    QTextDocument *m_view = nullptr;
};

ServerThread &server()
{
    BenchApplication();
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

// Request round trips through the console, before and after a client poked 300 values of 60 KB
// (as dde_requests_per_s: client and console on their own threads, no core pinning). Every
// transaction adds a status line; the flood's lines stay in the list and the view.
void BM_DdeRequestsAfterFlood(benchmark::State &state)
{
    BenchApplication();
    ConsoleThread console;
    TDdeClient client;
    if (!client.connectToService(
            console.address(), TDdeService::ServiceName, TDdeService::DataTopic)) {
        state.SkipWithError("no conversation");
        return;
    }
    auto requestsPerSecond = [&](double seconds) {
        int requests = 0;
        const auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed {};
        do {
            if (!client.request(QStringLiteral("$LASTUPDATE")))
                return 0.0;
            ++requests;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < seconds);
        return double(requests) / elapsed.count();
    };
    double before = 0, after = 0;
    for (auto _ : state) { // once: the flood cannot be undone
        before = requestsPerSecond(2.0);
        const QString value(60 * 1024, QLatin1Char('v'));
        for (int i = 0; i < 300; ++i) {
            if (!client.poke(QStringLiteral("FLOOD.%1").arg(i), value)) {
                state.SkipWithError("poke failed");
                return;
            }
        }
        after = requestsPerSecond(2.0);
    }
    if (before == 0 || after == 0) {
        state.SkipWithError("request failed");
        return;
    }
    const auto [lines, characters] = console.statusSize();
    state.counters["status_lines"] = lines;
    state.counters["view_chars"] = double(characters);

    BenchFigures &figures = BenchFigures::instance();
    figures.set("dde_console_requests_before_flood_per_s", before, "requests/s");
    figures.set("dde_requests_after_flood_per_s", after, "requests/s");
    if (const double plain = figures.value("dde_requests_per_s"); plain > 0)
        figures.set("dde_requests_after_flood_ratio", after / plain, "of dde_requests_per_s");
}
BENCHMARK(BM_DdeRequestsAfterFlood)->Iterations(1)->Unit(benchmark::kSecond);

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
