// The web face of a console that holds a busy day: 10,000 stations' items, 40,000 alarms in
// the Alarms list and 10,000 in the Acked Alarms list, 100 status lines.
//
// The console and its web face run on this program's main thread with Qt's event loop, as in
// the program; the HTTP client runs on a thread of its own with plain blocking sockets, keeping
// its connection open as a browser does.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"
#include "links/TNBAlarmDatabase.h"
#include "model/TAlarmItem.h"
#include "suite/TSuiteConfig.h"
#include "web/TMetricsRenderer.h"
#include "web/TWebFace.h"
#include "web/TWebServer.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Stations = 10000;
constexpr int UnackedAlarms = 40000;
constexpr int AckedAlarms = 10000;

// The console with its day, serving on a free loopback port.
std::unique_ptr<TAlarmConsole> busyConsole()
{
    BenchApplication();
    TAlarmConsole::Options options;
    options.PublishOnBus = false;
    auto console = std::make_unique<TAlarmConsole>(options);
    for (int s = 0; s < Stations; ++s) {
        const QString station = QStringLiteral("ST%1").arg(s, 5, 10, QLatin1Char('0'));
        for (const char *item : { ".$LASTUPDATE", ".$LASTALARM", ".$ALARM" })
            console->Items().AddItem(station + QLatin1String(item));
    }
    auto entry = [](int i) {
        const quint8 kind = quint8(AlarmKind::ROC + i % 9);
        const QString station = QStringLiteral("ST%1").arg(i % Stations, 5, 10, QLatin1Char('0'));
        return TConsoleLineList::Entry { QStringLiteral(
                                             "[2024/05/01 10:00:00] %1Alarm for %2.STAGE "
                                             "@ 2024/05/01 10:00:00 : 4.8 above limit 4.5")
                                             .arg(AlarmKind::Name(kind), station),
            kind, station, QStringLiteral("STAGE"), i + 1, QDateTime::currentDateTime() };
    };
    QList<TConsoleLineList::Entry> unacked, acked;
    for (int i = 0; i < UnackedAlarms; ++i)
        unacked.append(entry(i));
    for (int i = 0; i < AckedAlarms; ++i)
        acked.append(entry(UnackedAlarms + i));
    console->AlarmLines().InsertTop(unacked);
    console->AckedLines().Append(acked);
    for (int i = 0; i < 100; ++i)
        console->AddStatusLine(QStringLiteral("Connected to database NBRIVER%1.").arg(i));
    for (int i = 0; i < UnackedAlarms + AckedAlarms; ++i)
        console->Observer()->AlarmRaised(quint8(AlarmKind::ROC + i % 9));
    TSuiteConfig config;
    config.WebListen = { QStringLiteral("127.0.0.1:0") };
    console->Web().Start(TWebSettings::FromSuite(config));
    return console;
}

// One kept-open HTTP/1.1 connection with blocking calls.
class Client final
{
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The answer's status; 0 when the connection failed. body gets the answer's body.
    int get(const std::string &path, std::string *body = nullptr)
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
        if (m_fd < 0 || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            return 0;
        for (;;) {
            const size_t end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = m_buffer.find("Content-Length: ");
                const size_t length = at < end ? std::stoul(m_buffer.substr(at + 16)) : 0;
                if (m_buffer.size() >= end + 4 + length) {
                    const int status = std::atoi(m_buffer.c_str() + 9);
                    if (body)
                        *body = m_buffer.substr(end + 4, length);
                    m_buffer.erase(0, end + 4 + length);
                    return status;
                }
            }
            char chunk[65536];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return 0;
            m_buffer.append(chunk, size_t(got));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// /api/v1/status as fast as one kept-open connection asks it, for two seconds.
void BM_StatusRequests(benchmark::State &state)
{
    std::unique_ptr<TAlarmConsole> console = busyConsole();
    const quint16 port = console->Web().Ports().value(0);
    for (auto _ : state) {
        std::atomic<bool> done { false };
        int answered = 0;
        double seconds = 0;
        bool failed = false;
        std::thread client([&] {
            Client connection(port);
            QElapsedTimer wall;
            wall.start();
            while (wall.elapsed() < 2000) {
                if (connection.get("/api/v1/status") != 200) {
                    failed = true;
                    break;
                }
                ++answered;
            }
            seconds = wall.nsecsElapsed() / 1e9;
            done = true;
        });
        PumpUntil([&] { return done.load(); }, 30000, 50);
        client.join();
        if (failed || answered == 0) {
            state.SkipWithError("a request was not answered");
            return;
        }
        state.SetIterationTime(seconds);
        const double rate = answered / seconds;
        state.counters["requests_per_s"] = rate;
        BenchFigures::instance().set("web_status_requests_per_s", rate, "requests/s");
    }
}

// /metrics rendered and routed (TWebServer::Answer), the CPU time of this thread per answer.
void BM_MetricsRender(benchmark::State &state)
{
    std::unique_ptr<TAlarmConsole> console = busyConsole();
    TWebServer::Request request { "GET", QStringLiteral("/metrics"), {}, {}, false, false };
    int renders = 0;
    double cpuMs = 0;
    qsizetype size = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        const TWebServer::Reply reply = console->Web().Server().Answer(request);
        cpuMs += ThreadCpuMs() - before;
        ++renders;
        size = reply.Body.size();
        benchmark::DoNotOptimize(reply.Body.data());
    }
    state.counters["bytes"] = double(size);
    BenchFigures::instance().set("metrics_render_ms", cpuMs / renders, "ms");
}

// The page's traffic (alarms and status every 2 s over a kept-open connection, as status.js
// asks them) for 20 s: the CPU time of the console's thread, which also runs its own timers.
void BM_IdleCpuWithPage(benchmark::State &state)
{
    std::unique_ptr<TAlarmConsole> console = busyConsole();
    const quint16 port = console->Web().Ports().value(0);
    Pump(1000); // settle after the start
    for (auto _ : state) {
        std::atomic<bool> done { false };
        bool failed = false;
        std::thread page([&] {
            Client connection(port);
            for (int refresh = 0; refresh < 10 && !failed; ++refresh) {
                failed = connection.get("/api/v1/alarms?limit=200") != 200
                    || connection.get("/api/v1/status") != 200;
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            done = true;
        });
        QElapsedTimer wall;
        wall.start();
        const double before = ThreadCpuMs();
        PumpUntil([&] { return done.load(); }, 60000, 100);
        const double cpuMs = ThreadCpuMs() - before;
        const double seconds = wall.nsecsElapsed() / 1e9;
        page.join();
        if (failed) {
            state.SkipWithError("a request was not answered");
            return;
        }
        state.SetIterationTime(seconds);
        const double percent = 100.0 * cpuMs / 1000.0 / seconds;
        state.counters["cpu_percent"] = percent;
        BenchFigures::instance().set("idle_cpu_with_page_percent", percent, "%");
    }
}

} // namespace

BENCHMARK(BM_StatusRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MetricsRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuWithPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

NB_BENCHMARK_MAIN()
