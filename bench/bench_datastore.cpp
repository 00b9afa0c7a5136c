// The intake worker's data store check against a PostgreSQL server of the benchmark's own,
// reached through an ODBC data source it writes: one check pass over ten open SQL stores (for
// each: is it open, read its station list), and the check of one store whose server is down
// (set up, connect refused, close).

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "datastore/TDataStoreGroups.h"
#include "suite/TEncrypt.h"
#include "support/OdbcSources.h"
#include "support/PostgresServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int StoreCount = 10;
constexpr int StationCount = 50;

TDataStoreGroupSetup SqlStore(const QString &id, const QString &dsn)
{
    TDataStoreGroupSetup setup;
    setup.GroupId = id;
    setup.Enabled = true;
    setup.StoreType = 10;
    setup.DatabaseName = dsn;
    setup.UserName = PostgresServer::Role;
    setup.Password = QString::fromLatin1(
        TEncrypt().Scramble(PostgresServer::RolePassword.toUtf8()).toBase64());
    return setup;
}

// The server, its data sources and ten stores opened as the console opens them.
struct Stores
{
    Stores()
    {
        BenchApplication();
        if (!pg.isValid()) {
            error = pg.errorString().toStdString();
            return;
        }
        QString sql = QStringLiteral("CREATE TABLE NB_SITES (STATION_ID varchar(32), ENABLED "
                                     "char(1), TEMPLATE_NAME varchar(32)); GRANT SELECT ON "
                                     "NB_SITES TO %1; INSERT INTO NB_SITES VALUES ")
                          .arg(PostgresServer::Role);
        for (int i = 0; i < StationCount; ++i)
            sql += QStringLiteral("%1('ST%2', 'Y', 'T%2')")
                       .arg(i ? QStringLiteral(", ") : QString())
                       .arg(i);
        if (!pg.execute(sql + QLatin1Char(';'))) {
            error = pg.errorString().toStdString();
            return;
        }
        odbc.addPostgres(QStringLiteral("BENCHDB"), pg);
        QTcpServer probe; // a loopback port nobody listens on
        probe.listen(QHostAddress::LocalHost, 0);
        odbc.addPostgresAt(QStringLiteral("DEADDB"), probe.serverPort(), PostgresServer::Database);
        probe.close();

        const QString ids = QStringLiteral("1,2,3,4,5,6,7,8,9,10");
        open.LoadFromSetup(ids, [](const QString &id, TDataStoreGroupSetup &setup) {
            setup = SqlStore(id, QStringLiteral("BENCHDB"));
        });
        QString connected, errors;
        open.ConnectAll(QStringLiteral("nbalarm-bench"), connected, errors);
        if (!errors.isEmpty())
            error = errors.toStdString();
        dead.LoadFromSetup(
            QStringLiteral("dead"), [](const QString &id, TDataStoreGroupSetup &setup) {
                setup = SqlStore(id, QStringLiteral("DEADDB"));
            });
    }

    PostgresServer pg;
    OdbcSources odbc;
    TDataStoreGroups open;
    TDataStoreGroups dead;
    std::string error;
};

Stores &stores()
{
    static Stores s;
    return s;
}

// One pass of the worker's check over ten open stores: each is asked whether it is open and
// reads its station list (all stations).
void BM_CheckPass(benchmark::State &state)
{
    Stores &s = stores();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double totalMs = 0;
    qint64 passes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < s.open.Count(); ++i) {
            TGenServer &server = *s.open.Item(i).Server();
            QStringList stations;
            QString error;
            if (!server.IsConnected() || !server.GetStationList(false, stations, error)
                || stations.size() != StationCount) {
                state.SkipWithError("a store did not answer");
                return;
            }
        }
        totalMs += timer.nsecsElapsed() / 1e6;
        ++passes;
    }
    BenchFigures::instance().set("dbcheck_pass_ms", totalMs / double(passes), "ms");
}

// The check of a store that was not open and whose server is down: set up, connect (refused),
// close.
void BM_DeadStore(benchmark::State &state)
{
    Stores &s = stores();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    TGenServer &server = *s.dead.Item(0).Server();
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        server.SetConnectionParams();
        if (server.Connect(QStringLiteral("nbalarm-bench"), error)) {
            state.SkipWithError("the dead store connected");
            return;
        }
        server.Close();
        worstMs = qMax(worstMs, timer.nsecsElapsed() / 1e6);
    }
    BenchFigures::instance().set("dbcheck_dead_store_ms", worstMs, "ms");
}

} // namespace

BENCHMARK(BM_CheckPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadStore)->Iterations(20)->Unit(benchmark::kMillisecond);

NB_BENCHMARK_MAIN()
