/*
 * Runs the built nbuser command-line tool as a child process against a fresh configuration path
 * for each test function, and checks its exit codes, its output and the file it writes. run feeds
 * the given bytes to standard input, closes it so the tool sees the end of input, and waits up to
 * 20 seconds. init must have set m_config first, because every call passes it with --config.
 * Results are checked as text and also through TSuiteUsers and TEncrypt, which read what the tool
 * stored.
 */
#include "suite/TEncrypt.h"
#include "suite/TSuiteUsers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path is joined at compile time from a string macro that the build must define.
const QString tool = QStringLiteral(NB_TOOLS_DIR "/nbuser/nbuser");

struct Run
{
    // Stays -1 when the process did not exit normally, so a crash never counts as success.
    int exitCode = -1;
    QString out, err;
};

} // namespace

// The nbuser tool as a separate process on a temporary suite configuration.
class TestNbuserTool : public QObject
{
    Q_OBJECT

private:
    Run run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess process;
        process.start(tool, QStringList { QStringLiteral("--config"), m_config } + args);
        process.write(input);
        process.closeWriteChannel();
        // QTRY macros return from the enclosing function on failure, and run returns a Run, so the
        // wait sits inside a void lambda. On a timeout the test is marked failed and run still
        // reads whatever output there is.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000); }();
        // The exit code is used only after a normal exit; a crash yields -1.
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }

    // One temporary folder for the whole test case, removed together with the test object.
    QTemporaryDir m_dir;
    QString m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(tool).isExecutable(), "build the nbuser target first");
        QVERIFY(m_dir.isValid());
    }
    // Each test function gets its own subfolder named after it; the rows of a data-driven function
    // share one path.
    void init()
    {
        // In a folder that does not exist yet: the tool makes it.
        m_config = m_dir.filePath(
            QStringLiteral("%1/nimbrel/nimbrel.conf").arg(QTest::currentTestFunction()));
    }

    void addListRemove()
    {
        // This input ends in a newline and the next two do not, so both forms of password input
        // are accepted.
        QCOMPARE(run({ "add", "Operator", "FULL" }, "Secret\n").exitCode, 0);
        // A file the tool creates is readable and writable by its owner only.
        QCOMPARE(QFileInfo(m_config).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser);
        QCOMPARE(run({ "add", "Viewer", "read-only" }, "look").exitCode, 0);
        // A numeric level is accepted and listed as CUSTOM.
        QCOMPARE(run({ "add", "Custom", "31" }, "c").exitCode, 0);

        // The password is stored scrambled, never as it was typed.
        QFile file(m_config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("[Users\\Operator]"));
        QVERIFY(!content.contains("Secret"));

        const Run listed = run({ "list" });
        QCOMPARE(listed.exitCode, 0);
        // One tab-separated line per user, in the order added, with the level in upper case.
        QCOMPARE(listed.out, QStringLiteral("Operator\tFULL\nViewer\tREAD-ONLY\nCustom\tCUSTOM\n"));

        TSuiteUsers users(m_config);
        TSuiteUsers::Login login;
        QVERIFY(users.CheckLogin(QStringLiteral("Operator"), QStringLiteral("Secret"), &login));
        // FULL gives access bits 2, READ-ONLY gives 4 and, further down, NONE gives 1.
        QCOMPARE(login.AccessBits, 2);
        QVERIFY(users.CheckLogin(QStringLiteral("Viewer"), QStringLiteral("look"), &login));
        QCOMPARE(login.AccessBits, 4);

        // A new password replaces the old one.
        QCOMPARE(run({ "add", "Operator", "NONE" }, "Other\n").exitCode, 0);
        QVERIFY(!users.CheckLogin(QStringLiteral("Operator"), QStringLiteral("Secret"), &login));
        QVERIFY(users.CheckLogin(QStringLiteral("Operator"), QStringLiteral("Other"), &login));
        QCOMPARE(login.AccessBits, 1);

        QCOMPARE(run({ "remove", "Operator" }).exitCode, 0);
        const Run missing = run({ "remove", "Operator" });
        // A missing user exits with 1, not with the usage code 64 that wrongUsage expects.
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.err.contains(QStringLiteral("no user Operator")));
        QCOMPARE(run({ "list" }).out, QStringLiteral("Viewer\tREAD-ONLY\nCustom\tCUSTOM\n"));
    }

    // A site shares the file with the console's account (group, 0640): add and remove keep its
    // owner, group and mode; a new file stays the owner's only (above).
    void rewriteKeepsOwnerGroupAndMode()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_config).path()));
        QFile file(m_config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Settings]\nHome=/opt/nimbrel\n");
        file.close();
        const QByteArray native = QFile::encodeName(m_config);
        // As root, give it to somebody else altogether (nobody, nogroup); otherwise keep our own.
        const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
        // Giving a file to one's own uid and gid needs no privileges, so the non-root path runs
        // the same steps.
        QCOMPARE(::chown(native.constData(), owner, group), 0);
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        // Returns the owner, the group and the mode bits (set-id and sticky bits included through
        // the 07777 mask). It returns an empty list when stat fails, so a missing file fails the
        // comparison.
        const auto access = [&] {
            struct stat st = {};
            return ::stat(native.constData(), &st) == 0
                ? QList<uint> { st.st_uid, st.st_gid, st.st_mode & 07777u }
                : QList<uint> {};
        };
        const QList<uint> shared { owner, group, 0640u };

        const Run added = run({ "add", "Operator", "FULL" }, "Secret\n");
        QVERIFY2(added.exitCode == 0, qPrintable(added.err));
        // Checked after an add and again after a remove, since both rewrite the file.
        QCOMPARE(access(), shared);
        QCOMPARE(run({ "add", "Viewer", "READ-ONLY" }, "look\n").exitCode, 0);
        QCOMPARE(run({ "remove", "Viewer" }).exitCode, 0);
        QCOMPARE(access(), shared);
        QCOMPARE(run({ "list" }).out, QStringLiteral("Operator\tFULL\n"));
    }

    // A file that exists but cannot be read is no file without users: list fails.
    void listOfAnUnreadableFileFails()
    {
        // A folder at the configuration path exists but cannot be read as a file.
        QVERIFY(QDir().mkpath(m_config)); // a folder where the file should be
        const Run listed = run({ "list" });
        QCOMPARE(listed.exitCode, 1);
        QVERIFY2(listed.err.contains(m_config), qPrintable(listed.err));
        QVERIFY(listed.out.isEmpty());
    }

    void wrongUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("errContains");
        // Each usage error exits with 64; errContains is a fragment the message must contain.
        QTest::newRow("no command") << QStringList {} << QByteArray() << "Usage:";
        QTest::newRow("unknown command")
            << QStringList { "delete", "x" } << QByteArray() << "Usage:";
        QTest::newRow("add without level")
            << QStringList { "add", "x" } << QByteArray() << "Usage:";
        QTest::newRow("bad level")
            << QStringList { "add", "x", "ADMIN" } << QByteArray("pw") << "LEVEL";
        QTest::newRow("bad name") << QStringList { "add", "a]b", "FULL" } << QByteArray("pw")
                                  << "user name";
        // The expected fragment is the colon in double quotes, as the message quotes it.
        QTest::newRow("colon") << QStringList { "add", "x", "FULL" } << QByteArray("p:w")
                               << "\":\"";
        QTest::newRow("long password")
            << QStringList { "add", "x", "FULL" } << QByteArray(100000, 'p') << "longer";
    }
    void wrongUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QString, errContains);
        const Run result = run(args, input);
        QCOMPARE(result.exitCode, 64);
        QVERIFY2(result.err.contains(errContains), qPrintable(result.err));
        // A refused command leaves no configuration file behind.
        QVERIFY(!QFile::exists(m_config));
    }

    // The Password field of a data store definition, as the SQL data servers decipher it.
    void dbpasswordPrintsTheStoredField()
    {
        // The semicolon is part of the password; only the trailing newline ends it.
        const Run result = run({ "dbpassword" }, "Riv3r;Gauge\n");
        QCOMPARE(result.exitCode, 0);
        // The output must be strict base64; with AbortOnBase64DecodingErrors, stray characters
        // fail the check instead of being skipped.
        const QByteArray::FromBase64Result stored = QByteArray::fromBase64Encoding(
            result.out.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY2(stored, qPrintable(result.out));
        QCOMPARE(TEncrypt().Unscramble(stored.decoded), QByteArray("Riv3r;Gauge"));
        // dbpassword only prints and writes no configuration.
        QVERIFY(!QFile::exists(m_config));
    }

    void helpAndVersion()
    {
        const Run help = run({ "--help" });
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QStringLiteral("add NAME LEVEL")));
        const Run version = run({ "--version" });
        QCOMPARE(version.exitCode, 0);
        QVERIFY(version.out.startsWith(QStringLiteral("nbuser ")));
    }
};

QTEST_GUILESS_MAIN(TestNbuserTool)
#include "tst_nbuser_tool.moc"
