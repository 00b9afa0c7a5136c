// The network tree's sources: the suite configuration's nodes, and mDNS through a real Avahi
// daemon on a private stand-in for the system bus (browsing and the console's announcement).

#include "suite/TAvahiNodeSource.h"
#include "suite/TAvahiPublisher.h"
#include "suite/TConfigNodeSource.h"
#include "suite/TNetworkTree.h"
#include "support/AvahiDaemon.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

// Sets a variable for the life of the object.
class ScopedVariable final
{
public:
    // Remembers whether the variable was set and its old value, so the destructor can tell an
    // empty value from an unset one and restore exactly that state.
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals that
    // every caller passes do.
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

struct Enumeration
{
    QStringList paths;
    QStringList errors;
};

// Collects each enumerationFailed report as "source: error" during one Refresh. The context object
// disconnects the lambda when the function returns, so later refreshes cannot write into a result
// that no longer exists. If Refresh refuses to start, the result is empty. After a 30 s wait the
// paths of that moment are returned, without failing.
Enumeration enumerate(TNetworkTree &tree)
{
    Enumeration result;
    QObject context;
    QObject::connect(&tree, &TNetworkTree::enumerationFailed, &context,
        [&result](const QString &source, const QString &error) {
            result.errors << source + QStringLiteral(": ") + error;
        });
    if (!tree.Refresh())
        return result;
    QTest::qWaitFor([&tree] { return !tree.IsRunning(); }, 30000);
    result.paths = tree.Paths();
    return result;
}

std::unique_ptr<TNetworkTree> mdnsTree()
{
    auto tree = std::make_unique<TNetworkTree>();
    tree->AddSource(std::make_unique<TAvahiNodeSource>());
    return tree;
}

} // namespace

class TestNetworkTree : public QObject
{
    Q_OBJECT

private slots:
    void computerNames_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("computer");
        QTest::newRow("suite console") << "hydro1"
                                       << "local"
                                       << "hydro1.local";
        // A bracketed suffix after the service name is dropped and the domain is added after a
        // dot. " [aa]" with local leaves nothing, so the name is empty.
        QTest::newRow("workstation") << "vm [02:fc:00:00:00:01]"
                                     << "local"
                                     << "vm.local";
        QTest::newRow("no domain") << "hydro1"
                                   << ""
                                   << "hydro1";
        QTest::newRow("brackets only") << " [aa]"
                                       << "local"
                                       << "";
    }
    void computerNames()
    {
        QFETCH(QString, service);
        QFETCH(QString, domain);
        QFETCH(QString, computer);
        QCOMPARE(TAvahiNodeSource::ComputerName(service, domain), computer);
    }

    void suiteNodesFromTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("paths");
        const QString source = QStringLiteral("Nimbrel suite nodes/");
        // Names are trimmed, kept once regardless of case (river2 wins over RIVER2) and sorted.
        // Empty entries and names containing a blank or ';' are left out.
        QTest::newRow("listed, sorted, duplicates once, no invalid names")
            << QByteArray("[Nodes]\nDomain=Hydro\nComputers= river2, dam1,RIVER2,,bad name,x;y\n")
            << QStringList { source + "Hydro/dam1", source + "Hydro/river2" };
        // Without a Domain entry, the nodes come under "Suite".
        QTest::newRow("default domain")
            << QByteArray("[Nodes]\nComputers=dam1\n") << QStringList { source + "Suite/dam1" };
        QTest::newRow("none") << QByteArray("[Settings]\nBusPort=1\n") << QStringList {};
        // Content that cannot be parsed gives no nodes and no error.
        QTest::newRow("not INI") << QByteArray("\x01\x02garbage[[") << QStringList {};
    }
    void suiteNodesFromTheConfiguration()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, paths);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("nimbrel.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(config) == config.size());
        file.close();
        // The source finds its configuration through NIMBREL_CONF.
        ScopedVariable conf("NIMBREL_CONF", file.fileName().toUtf8());
        TNetworkTree tree;
        tree.AddSource(std::make_unique<TConfigNodeSource>());
        const Enumeration found = enumerate(tree);
        QCOMPARE(found.errors, QStringList {});
        QCOMPARE(found.paths, paths);
    }

    // Where there is no system bus, or no Avahi daemon on it, the enumeration fails with the
    // reason and nothing is announced, without waiting.
    void withoutAvahi_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no system bus") << false << "the system bus is not available";
        QTest::newRow("no daemon") << true << "the Avahi daemon does not answer";
    }
    void withoutAvahi()
    {
        QFETCH(bool, bus);
        QFETCH(QString, reason);
        // Engaged only for the "no daemon" row. Otherwise the address names a socket in the empty
        // temporary folder that nobody listens on.
        std::optional<PrivateBus> system;
        QTemporaryDir dir;
        QByteArray address = "unix:path=" + dir.filePath(QStringLiteral("none")).toUtf8();
        if (bus) {
            system.emplace();
            QVERIFY2(system->isValid(), qPrintable(system->errorString()));
            address = system->address().toUtf8();
        }
        // Declared after the bus and the folder, so it is restored before either of them is
        // destroyed.
        ScopedVariable variable("DBUS_SYSTEM_BUS_ADDRESS", address);

        auto tree = mdnsTree();
        const Enumeration found = enumerate(*tree);
        // The failure comes back quickly: enumerate returns with the tree already idle.
        QVERIFY(!tree->IsRunning());
        QCOMPARE(found.errors.size(), 1);
        // The error starts with the source name, then the reason.
        QVERIFY2(found.errors.first().startsWith("Local network (mDNS): " + reason),
            qPrintable(found.errors.first()));
        QCOMPARE(found.paths, QStringList {});

        TAvahiPublisher publisher;
        QSignalSpy unavailable(&publisher, &TAvahiPublisher::unavailable);
        // Publish reports unavailability through a signal rather than a return value, and its
        // message starts with the same reason.
        publisher.Publish(QStringLiteral("nbtest"), 55310);
        QTRY_COMPARE(unavailable.size(), 1);
        QVERIFY(unavailable.first().first().toString().startsWith(reason));
        QVERIFY(!publisher.IsPublished());
    }

    // A console's announcement is found by another console's browse, beside the daemon's own
    // workstation entry; both go once the daemon withdraws them.
    void announcedConsoleIsListed()
    {
        PrivateBus system;
        QVERIFY2(system.isValid(), qPrintable(system.errorString()));
        ScopedVariable variable("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
        AvahiDaemon avahi(system.address());
        // Skips rather than fails where no Avahi daemon can be started.
        if (!avahi.isValid())
            QSKIP(qPrintable(QStringLiteral("no Avahi daemon here: ") + avahi.errorString()));

        // The process id keeps the announced name distinct between concurrent runs.
        const QString name = QStringLiteral("nbtest-%1").arg(QCoreApplication::applicationPid());
        const QString path = QStringLiteral("Local network (mDNS)/local/%1.local").arg(name);
        auto tree = mdnsTree();
        {
            // The publisher lives only in this block; leaving the block closes its connection,
            // which the second half depends on.
            TAvahiPublisher publisher;
            QSignalSpy published(&publisher, &TAvahiPublisher::published);
            QSignalSpy unavailable(&publisher, &TAvahiPublisher::unavailable);
            publisher.Publish(name, 55310);
            QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 15000);
            QCOMPARE(unavailable.size(), 0);

            // The daemon lists a new entry once it has probed the name: browse until it shows.
            Enumeration found;
            QTRY_VERIFY2_WITH_TIMEOUT((found = enumerate(*tree)).paths.contains(path),
                qPrintable(found.paths.join(", ") + " | " + found.errors.join(", ")), 30000);
            QCOMPARE(found.errors, QStringList {});
            // At least two entries: this console and the daemon's own workstation record.
            QVERIFY(found.paths.filter(QStringLiteral("Local network (mDNS)/local/")).size() >= 2);
        }
        // The publisher's connection closed: the announcement is withdrawn.
        Enumeration found;
        // Browses again until the entry is gone, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!(found = enumerate(*tree)).paths.contains(path), 30000);
        QCOMPARE(found.errors, QStringList {});
    }
};

QTEST_MAIN(TestNetworkTree)
#include "tst_networktree.moc"
