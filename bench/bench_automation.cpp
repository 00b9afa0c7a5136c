// The automation object's shutdown broadcast to 20,000 event sinks: 20 clients on a private bus,
// each with 1,000 sinks (the most one client may hold) spread over 20 objects. The figures are
// the time the window thread spends in the broadcast: wall-clock (what the operator waits,
// including any wait for the bus) and the thread's CPU time (less disturbed by a busy machine).

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "ProcessMemory.h"
#include "links/TNBAlarmDatabase.h"
#include "links/automation/TNBAlarmCOM.h"
#include "links/automation/TNBAlarmCOMServer.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <benchmark/benchmark.h>
#include <ctime>
#include <vector>

namespace {

constexpr int Clients = 20;
constexpr int Objects = 20;

void BM_AppShutdown(benchmark::State &state)
{
    BenchApplication();
    PrivateBus bus;
    if (!bus.isValid()) {
        state.SkipWithError(bus.errorString().toStdString().c_str());
        return;
    }
    {
        const QDBusConnection served
            = QDBusConnection::connectToBus(bus.address(), QStringLiteral("served"));
        TNBAlarmDatabase items;
        TNBAlarmCOMServer server(items, {}, {});
        if (!server.Publish(served)) {
            state.SkipWithError("the automation class is not served");
            return;
        }
        std::vector<TNBAlarmCOM *> objects;
        for (int i = 0; i < Objects; ++i)
            objects.push_back(server.CreateObject(QString()));
        QStringList clients;
        for (int c = 0; c < Clients; ++c) {
            const QString name = QStringLiteral("client-%1").arg(c);
            clients << name;
            const QString unique = QDBusConnection::connectToBus(bus.address(), name).baseService();
            for (int s = 0; s < TNBAlarmCOMServer::SinkLimit; ++s)
                objects[s % Objects]->AddSink(unique);
        }
        qsizetype sinks = 0;
        for (const TNBAlarmCOM *object : objects)
            sinks += object->Sinks().size();

        double totalMs = 0;
        double totalCpuMs = 0;
        int runs = 0;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = ThreadCpuMs();
            server.AppShutdown();
            totalCpuMs += ThreadCpuMs() - cpuStart;
            const double ms = timer.nsecsElapsed() / 1e6;
            state.SetIterationTime(ms / 1000.0);
            totalMs += ms;
            ++runs;
            QTest::qWait(200); // the clients take the events in
        }
        state.counters["sinks"] = double(sinks);
        BenchFigures::instance().set("automation_shutdown_20000_sinks_ms", totalMs / runs, "ms");
        BenchFigures::instance().set(
            "automation_shutdown_20000_sinks_cpu_ms", totalCpuMs / runs, "ms");
        for (const QString &name : std::as_const(clients))
            QDBusConnection::disconnectFromBus(name);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("served"));
}

// Every client fills its places (1,000 objects, one sink on each) and releases them all, round
// after round. What a released object leaves behind shows as memory that grows from one round
// to the next: the first round sets the heap up, the ten after it should only reuse it.
void BM_CreateRelease(benchmark::State &state)
{
    BenchApplication();
    PrivateBus bus;
    if (!bus.isValid()) {
        state.SkipWithError(bus.errorString().toStdString().c_str());
        return;
    }
    {
        const QDBusConnection served
            = QDBusConnection::connectToBus(bus.address(), QStringLiteral("served"));
        TNBAlarmDatabase items;
        TNBAlarmCOMServer server(items, {}, {});
        if (!server.Publish(served)) {
            state.SkipWithError("the automation class is not served");
            return;
        }
        QStringList clients;
        QStringList uniques;
        for (int c = 0; c < Clients; ++c) {
            clients << QStringLiteral("client-%1").arg(c);
            uniques
                << QDBusConnection::connectToBus(bus.address(), clients.constLast()).baseService();
        }
        double totalMs = 0;
        long afterFirstKb = 0;
        int rounds = 0;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            for (const QString &unique : std::as_const(uniques)) {
                for (int i = 0; i < TNBAlarmCOMServer::ObjectLimit; ++i)
                    server.CreateObject(unique)->AddSink(unique);
            }
            for (TNBAlarmCOM *object : server.LiveObjects())
                server.Release(object);
            const double ms = timer.nsecsElapsed() / 1e6;
            state.SetIterationTime(ms / 1000.0);
            totalMs += ms;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            if (++rounds == 1)
                afterFirstKb = ProcessMemory::ResidentKiB();
        }
        const long grownKb = ProcessMemory::ResidentKiB() - afterFirstKb;
        BenchFigures::instance().set(
            "automation_create_release_20000_objects_ms", totalMs / rounds, "ms");
        BenchFigures::instance().set("automation_rss_growth_10_rounds_kb", double(grownKb), "KiB");
        for (const QString &name : std::as_const(clients))
            QDBusConnection::disconnectFromBus(name);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("served"));
}

} // namespace

BENCHMARK(BM_AppShutdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CreateRelease)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

NB_BENCHMARK_MAIN()
