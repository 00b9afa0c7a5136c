/*
 * Tests how users kept in the suite's configuration file are stored and checked. TEncrypt
 * scrambles each Password and Access value and writes it as hex text. TSuiteUsers turns access
 * codes into bits, checks logins against the file, and writes or removes users. TUserLogin runs
 * the login command on top of TSuiteUsers and holds the current access bits until the user logs
 * off or ten minutes of clock time pass. Tests that need a file get their own through Config,
 * written either raw or through TSuiteUsers::Write.
 */
#include "app/TUserLogin.h"
#include "suite/TEncrypt.h"
#include "suite/TSuiteUsers.h"
#include "support/MockClock.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A suite configuration in a temporary folder.
struct Config
{
    Config() { QVERIFY(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("nimbrel.conf")); }
    void write(const QByteArray &content) const
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Going through Write stores the entry scrambled, as CheckLogin expects; a refusal fails the
    // test and shows Write's error text.
    void add(const QString &name, const QString &password, const QString &access) const
    {
        QString error;
        QVERIFY2(TSuiteUsers(path()).Write(name, password, access, &error), qPrintable(error));
    }
    QTemporaryDir dir;
};

// Produces the text a stored Password or Access value holds: the scrambled bytes in TEncrypt's hex
// text form.
QByteArray scrambledText(const QByteArray &plain)
{
    return TEncrypt::ToText(TEncrypt().Scramble(plain)).toLatin1();
}

} // namespace

class TestSuiteUsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stored forms worked out by hand from the formula: the first byte is p ^ (29641 >> 8) =
    // p ^ 0x73, the key then moves on with the stored byte.
    void scramblerKnownPairs_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("storedHex");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // "A" and "AB" share their first stored byte, so each stored byte depends only on the
        // bytes before it.
        QTest::newRow("A") << QByteArray("A") << QByteArray("32");
        QTest::newRow("AB") << QByteArray("AB") << QByteArray("32e9");
        QTest::newRow("binary") << QByteArray("\x00\xff", 2) << QByteArray("73e9");
        QTest::newRow("FULL code") << QByteArray("1:") << QByteArray("42b0");
        QTest::newRow("password") << QByteArray("secret:XXXXXXXXXXXXXXXXXXX")
                                  << QByteArray(
                                         "0054b78e7fa3e3bbb828581f7f2ce846d1f568ac39cd7a72cfeb");
    }
    void scramblerKnownPairs()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, storedHex);
        const TEncrypt cipher;
        // Both directions are checked: the row's plain bytes must scramble to its text, and its
        // text must read back and unscramble to the plain bytes.
        QCOMPARE(TEncrypt::ToText(cipher.Scramble(plain)), QString::fromLatin1(storedHex));
        QByteArray stored;
        QVERIFY(TEncrypt::FromText(QString::fromLatin1(storedHex), &stored));
        QCOMPARE(cipher.Unscramble(stored), plain);
    }

    void scramblerRoundTripsEveryByte()
    {
        QByteArray all;
        // All 256 byte values in one buffer check that Unscramble undoes Scramble for every byte.
        // A cipher whose key is set to 1 must not read the result back, which shows that the key
        // takes part.
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const TEncrypt cipher;
        QCOMPARE(cipher.Unscramble(cipher.Scramble(all)), all);
        TEncrypt other;
        other.key = 1;
        QVERIFY(other.Unscramble(cipher.Scramble(all)) != all);
    }

    void textFormRefusesWhatIsNotHex_data()
    {
        QTest::addColumn<QString>("text");
        // Text that cannot be read as pairs of hex digits is refused: an odd length, non-hex
        // letters, blanks and non-ASCII characters.
        QTest::newRow("odd") << QStringLiteral("abc");
        QTest::newRow("letter") << QStringLiteral("zz");
        QTest::newRow("blank") << QStringLiteral("a b ");
        QTest::newRow("non-ASCII") << QStringLiteral("\u00e9\u00e9");
    }
    void textFormRefusesWhatIsNotHex()
    {
        QFETCH(QString, text);
        QByteArray stored;
        QVERIFY(!TEncrypt::FromText(text, &stored));
    }

    void accessCodes_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("name");
        // Code 1 gives bit 2 and code 2 gives bit 4; an empty or unknown code gives bit 1. After a
        // 3, each of the next ten digits sets one bit of a pair, from 8|16 for the first to
        // 2097152|4194304 for the tenth: 1 sets the lower bit and 2 the upper, so "3012" sets 32
        // and 256. An eleventh digit and digits other than 1 and 2 set nothing, and a 3 that sets
        // nothing gives 0, named NONE.
        QTest::newRow("1 full") << QByteArray("1") << 2 << "FULL";
        QTest::newRow("2 read-only") << QByteArray("2") << 4 << "READ-ONLY";
        QTest::newRow("3 alone") << QByteArray("3") << 0 << "NONE";
        QTest::newRow("31") << QByteArray("31") << 8 << "CUSTOM";
        QTest::newRow("32") << QByteArray("32") << 16 << "CUSTOM";
        QTest::newRow("3 pairs 3 and 4") << QByteArray("3012") << (32 | 256) << "CUSTOM";
        QTest::newRow("3 first pairs") << QByteArray("3121") << (8 | 64 | 128) << "CUSTOM";
        QTest::newRow("3 last pair") << QByteArray("30000000002") << 4194304 << "CUSTOM";
        QTest::newRow("3 all first")
            << QByteArray("31111111111")
            << (8 | 32 | 128 | 512 | 2048 | 8192 | 32768 | 131072 | 524288 | 2097152) << "CUSTOM";
        QTest::newRow("3 twelfth ignored") << QByteArray("300000000001") << 0 << "NONE";
        QTest::newRow("3 other digits") << QByteArray("3939") << 0 << "NONE";
        QTest::newRow("empty") << QByteArray() << 1 << "NONE";
        QTest::newRow("other") << QByteArray("9") << 1 << "NONE";
        QTest::newRow("letter") << QByteArray("F") << 1 << "NONE";
    }
    void accessCodes()
    {
        QFETCH(QByteArray, code);
        QFETCH(int, bits);
        QFETCH(QString, name);
        QCOMPARE(TSuiteUsers::AccessBitsFromCode(code), bits);
        QCOMPARE(TSuiteUsers::AccessName(bits), name);
    }

    void accessNamesTestInOrder()
    {
        // AccessName tests bit 1, then 2, then 4, so when several are set the first in that order
        // names them: 1|2 is NONE, 2|4 is FULL and 4|8 is READ-ONLY.
        QCOMPARE(TSuiteUsers::AccessName(1 | 2), QStringLiteral("NONE"));
        QCOMPARE(TSuiteUsers::AccessName(2 | 4), QStringLiteral("FULL"));
        QCOMPARE(TSuiteUsers::AccessName(4 | 8), QStringLiteral("READ-ONLY"));
    }

    void usersAndNames()
    {
        Config config;
        TSuiteUsers users(config.path());
        // IsUser matches names exactly, including case and trailing blanks. The built-in name
        // counts as a user even with no users in the file, while UsersDefined looks only at users
        // the file lists. The same TSuiteUsers sees users written after it was made.
        QVERIFY(!users.UsersDefined()); // no file at all
        config.write("[Settings]\nHome=/x\n[Users]\n");
        QVERIFY(!users.UsersDefined());
        QVERIFY(users.IsUser(TSuiteUsers::BuiltInName));
        config.add(QStringLiteral("Operator"), QStringLiteral("pw"), QStringLiteral("1"));
        QVERIFY(users.UsersDefined());
        QVERIFY(users.IsUser(QStringLiteral("Operator")));
        QVERIFY(!users.IsUser(QStringLiteral("operator")));
        QVERIFY(!users.IsUser(QStringLiteral("Operator ")));
        QVERIFY(!users.IsUser(QStringLiteral("nimbreldefault")));
    }

    void checkLogin_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("bits");

        const auto user
            = [](const char *name, const QByteArray &password, const QByteArray &access) {
                  return "[Users\\" + QByteArray(name) + "]\nPassword=" + password
                      + "\nAccess=" + access + "\n";
              };
        // A stored password is the scrambled text password:padding, and only the part before the
        // colon is compared, so "Secret" logs in while "secret" and "Secr" do not. An Access value
        // is read the same way, with its code before the colon.
        const QByteArray full = scrambledText("1:x");
        const QByteArray secret = scrambledText("Secret:ABCDEFGHIJKLMNOPQRS");
        QTest::newRow("right") << user("Op", secret, full) << "Op"
                               << "Secret" << true << 2;
        QTest::newRow("password case") << user("Op", secret, full) << "Op"
                                       << "secret" << false << 0;
        QTest::newRow("name case") << user("operator", secret, full) << "Operator"
                                   << "Secret" << false << 0;
        QTest::newRow("prefix") << user("Op", secret, full) << "Op"
                                << "Secr" << false << 0;
        // Without a colon the whole entry counts as an empty password, so only an empty entry logs
        // in, never the stored text itself.
        QTest::newRow("no colon, empty entry") << user("Op", scrambledText("Secret"), full) << "Op"
                                               << "" << true << 2;
        QTest::newRow("no colon, the text itself")
            << user("Op", scrambledText("Secret"), full) << "Op"
            << "Secret" << false << 0;
        // Only the first 30 characters count: a colon beyond them is no colon.
        QTest::newRow("colon after 30")
            << user("Op", scrambledText(QByteArray(30, 'a') + ":x"), full) << "Op"
            << QString(30, QLatin1Char('a')) << false << 0;
        QTest::newRow("long entry, empty password")
            << user("Op", scrambledText(QByteArray(40, 'a')), full) << "Op"
            << "" << true << 2;
        QTest::newRow("read-only") << user("Op", secret, scrambledText("2:")) << "Op"
                                   << "Secret" << true << 4;
        QTest::newRow("custom 3 alone") << user("Op", secret, scrambledText("3:")) << "Op"
                                        << "Secret" << true << 0;
        // An empty Access value logs in with bit 1 (NONE). A missing Access or Password key, an
        // empty Password, or a value that is not hex refuses the login.
        QTest::newRow("empty access") << user("Op", secret, "") << "Op"
                                      << "Secret" << true << 1;
        QTest::newRow("missing password")
            << QByteArray("[Users\\Op]\nAccess=" + full + "\n") << "Op"
            << "" << false << 0;
        QTest::newRow("empty password") << user("Op", "", full) << "Op"
                                        << "" << false << 0;
        QTest::newRow("missing access")
            << QByteArray("[Users\\Op]\nPassword=" + secret + "\n") << "Op"
            << "Secret" << false << 0;
        QTest::newRow("access not hex") << user("Op", secret, "1:FULL") << "Op"
                                        << "Secret" << false << 0;
        QTest::newRow("password not hex") << user("Op", "Secret", full) << "Op"
                                          << "Secret" << false << 0;
        QTest::newRow("unknown") << user("Op", secret, full) << "Nobody"
                                 << "Secret" << false << 0;
        // The group name in the file is UTF-8 and may contain spaces; a non-ASCII password is
        // compared in its UTF-8 form.
        QTest::newRow("spaces and non-ASCII name")
            << user("J\xc3\xb6rg M\xc3\xbcller", secret, full) << QStringLiteral("Jörg Müller")
            << "Secret" << true << 2;
        QTest::newRow("non-ASCII password") << user("Op", scrambledText("p\xc3\xa4ss:"), full)
                                            << "Op" << QStringLiteral("päss") << true << 2;
        // Ten MB of 'a' is even-length hex with no colon, so it logs in with an empty password;
        // one more character makes it odd-length and it is refused.
        QTest::newRow("10 MB entry") << user("Op", QByteArray(10 * 1024 * 1024, 'a'), full) << "Op"
                                     << "" << true << 2;
        QTest::newRow("10 MB odd entry")
            << user("Op", QByteArray(10 * 1024 * 1024 + 1, 'a'), full) << "Op"
            << "" << false << 0;
    }
    void checkLogin()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(int, bits);
        Config config;
        config.write(file);
        TSuiteUsers::Login login;
        QCOMPARE(TSuiteUsers(config.path()).CheckLogin(name, password, &login), ok);
        if (ok) {
            QCOMPARE(login.AccessBits, bits);
            // A user from the file never keeps the bits already held; only the built-in account
            // does, as builtInAccountKeepsTheBits shows.
            QVERIFY(!login.KeepsBits);
        }
    }

    // What the login command does with the file as it finds it. A file that exists but cannot
    // be read never grants FULL: every attempt writes the error line and checks the credentials
    // against no users (the built-in account still gets in). The file's reads happen as an
    // unprivileged user, so that an unreadable file is unreadable when the test runs as root.
    void loginFollowsWhatTheFileHolds_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file at all
        QTest::addColumn<QString>("kind"); // readable, unreadable, folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("errorLine");

        const QByteArray op = "[Users\\Op]\nPassword=" + scrambledText("pw:ABCDEFGHIJKLMNOPQRS")
            + "\nAccess=" + scrambledText("1:") + "\n";
        QByteArray lower = op;
        lower.replace("[Users\\", "[users\\");
        QByteArray upper = op;
        upper.replace("[Users\\", "[USERS\\");
        const QByteArray none = "[Settings]\nHome=/x\n";
        using O = TUserLogin::Outcome;
        QTest::newRow("readable, users") << op << "readable"
                                         << "Op" << int(O::LoggedIn) << 2 << false;
        QTest::newRow("readable, no users") << none << "readable"
                                            << "Op" << int(O::FullWithoutUsers) << 2 << false;
        QTest::newRow("no file") << QByteArray("-") << "readable"
                                 << "Op" << int(O::FullWithoutUsers) << 2 << false;
        QTest::newRow("unreadable, users") << op << "unreadable"
                                           << "Op" << int(O::Refused) << 0 << true;
        QTest::newRow("unreadable, no users") << none << "unreadable"
                                              << "Op" << int(O::Refused) << 0 << true;
        // The built-in account still logs in when the file is unreadable, but it keeps the bits
        // TUserLogin started with (0 here) instead of getting FULL.
        QTest::newRow("unreadable, built-in account")
            << op << "unreadable" << TSuiteUsers::BuiltInName << int(O::LoggedIn) << 0 << true;
        // A folder at the file's path counts as an unreadable file.
        QTest::newRow("a folder in its place") << QByteArray() << "folder"
                                               << "Op" << int(O::Refused) << 0 << true;
        QTest::newRow("[users\\Op]") << lower << "readable"
                                     << "Op" << int(O::LoggedIn) << 2 << false;
        QTest::newRow("[USERS\\Op]") << upper << "readable"
                                     << "Op" << int(O::LoggedIn) << 2 << false;
        QTest::newRow("[users\\Op], name in other case") << lower << "readable"
                                                         << "op" << int(O::Refused) << 0 << false;
    }
    void loginFollowsWhatTheFileHolds()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, outcome);
        QFETCH(int, bits);
        QFETCH(bool, errorLine);
        Config config;
        // The folder is reachable for the unprivileged user; a readable file is readable by all.
        QVERIFY(QFile::setPermissions(config.dir.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        if (kind == "folder")
            QVERIFY(QDir().mkpath(config.path()));
        else if (content != "-")
            config.write(content);
        // No permissions at all make the file unreadable; read-other lets the unprivileged user
        // read the readable ones.
        if (kind == "unreadable")
            QVERIFY(QFile::setPermissions(config.path(), {}));
        else if (kind == "readable" && content != "-")
            QVERIFY(QFile::setPermissions(config.path(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        TUserLogin login(config.path());
        QSignalSpy errors(&login, &TUserLogin::errorLine);
        bool asked = false;
        // The built-in account needs its own password; the file's user Op has "pw".
        const QString password = name == TSuiteUsers::BuiltInName ? TSuiteUsers::BuiltInPassword
                                                                  : QStringLiteral("pw");
        {
            Unprivileged user;
            QVERIFY(user.isActive());
            QCOMPARE(int(login.RunCommand([&] {
                asked = true;
                return std::optional<TUserLogin::Credentials>({ name, password });
            })),
                outcome);
            // This start-up check produces the second of the two error lines counted below; the
            // first comes from RunCommand.
            QCOMPARE(login.CheckUsersReadable(), !errorLine); // as at start-up
        }
        QCOMPARE(login.AccessBits(), bits);
        // The prompt is skipped only when FULL is granted because no users are defined.
        QCOMPARE(asked, outcome != int(TUserLogin::Outcome::FullWithoutUsers));
        QCOMPARE(errors.size(), errorLine ? 2 : 0);
        for (const QList<QVariant> &line : std::as_const(errors)) {
            const QString text = line.at(0).toString();
            // Each error line must name the file and give some reason after the colon.
            const QString start
                = QStringLiteral("ERROR: Users cannot be read from %1: ").arg(config.path());
            QVERIFY2(text.startsWith(start) && text.size() > start.size(), qPrintable(text));
        }
    }

    void builtInAccountKeepsTheBits()
    {
        Config config;
        config.add(QStringLiteral("Op"), QStringLiteral("pw"), QStringLiteral("2"));
        TUserLogin login(config.path());
        login.SetAccessBits(4);
        const auto ask = [](const QString &name, const QString &password) {
            return [=] { return std::optional<TUserLogin::Credentials>({ name, password }); };
        };
        // This pair is not the built-in account's name and password, so it is refused.
        QCOMPARE(login.RunCommand(
                     ask(QStringLiteral("NimbrelDefault"), QStringLiteral("vwqglbbiRqvxrlq"))),
            TUserLogin::Outcome::Refused);
        QCOMPARE(login.RunCommand(ask(TSuiteUsers::BuiltInName, TSuiteUsers::BuiltInPassword)),
            TUserLogin::Outcome::LoggedIn);
        // The built-in login keeps the 4 (READ-ONLY) set before it instead of taking bits of its
        // own, and the status shows its name with those bits.
        QCOMPARE(login.AccessBits(), 4);
        QCOMPARE(login.StatusText(), QStringLiteral("NimbrelDefault\\READ-ONLY"));
        // Also without any users in the file.
        Config empty;
        // No file is written here; CheckLogin still accepts the built-in account and marks the
        // result KeepsBits.
        TUserLogin fresh(empty.path());
        TSuiteUsers::Login result;
        QVERIFY(fresh.Users().CheckLogin(
            TSuiteUsers::BuiltInName, TSuiteUsers::BuiltInPassword, &result));
        QVERIFY(result.KeepsBits);
    }

    void withoutUsersTheCommandGrantsFullOnce()
    {
        Config config;
        config.write("[Settings]\nHome=/x\n");
        TUserLogin login(config.path());
        // StatusText reads name\access, with NONE in either place when nobody is logged in and no
        // access is granted.
        QCOMPARE(login.StatusText(), QStringLiteral("NONE\\NONE"));
        QVERIFY(login.MayClose());
        bool asked = false;
        QCOMPARE(login.RunCommand([&] {
            asked = true;
            return std::optional<TUserLogin::Credentials>();
        }),
            TUserLogin::Outcome::FullWithoutUsers);
        // With no users, the command grants FULL without asking and then disables itself. LoggedIn
        // stays false because there is no user to log off, and closing stays allowed.
        QVERIFY(!asked);
        QVERIFY(!login.CommandEnabled());
        QVERIFY(!login.LoggedIn());
        QCOMPARE(login.StatusText(), QStringLiteral("NONE\\FULL"));
        QVERIFY(login.MayClose());
    }

    void loginLastsTenMinutesWhateverHappens()
    {
        MockClock clock;
        Config config;
        config.add(QStringLiteral("Op"), QStringLiteral("pw"), QStringLiteral("1"));
        TUserLogin login(config.path());
        QSignalSpy offs(&login, &TUserLogin::loggedOff);
        const auto enter = [] {
            return std::optional<TUserLogin::Credentials>(
                { QStringLiteral("Op"), QStringLiteral("pw") });
        };
        // Cancelling the prompt by returning an empty optional is its own outcome and changes
        // nothing.
        QCOMPARE(login.RunCommand([] { return std::optional<TUserLogin::Credentials>(); }),
            TUserLogin::Outcome::Cancelled);
        QCOMPARE(login.StatusText(), QStringLiteral("NONE\\NONE"));
        QCOMPARE(login.RunCommand(enter), TUserLogin::Outcome::LoggedIn);
        QCOMPARE(login.CommandCaption(), QStringLiteral("&LogOff"));
        QCOMPARE(login.StatusText(), QStringLiteral("Op\\FULL"));
        QVERIFY(!login.RawAccess().isEmpty());

        // Work in the meantime does not extend the login.
        clock.advanceSecs(599);
        QVERIFY(login.Users().UsersDefined());
        // Real time passes while the mock clock stands at 599 seconds, so any timed check runs
        // before the limit and must leave the user logged in.
        QTest::qWait(1500);
        QVERIFY(login.LoggedIn());
        clock.advanceSecs(1);
        // At 600 seconds the logoff happens by itself; the wait allows up to 20 s of real time for
        // it to be seen.
        QTRY_VERIFY_WITH_TIMEOUT(!login.LoggedIn(), 20000);
        QCOMPARE(offs.size(), 1);
        QCOMPARE(offs.at(0).at(0).toString(), QStringLiteral("Op"));
        QCOMPARE(login.StatusText(), QStringLiteral("NONE\\NONE"));
        // Logging off drops to bit 1 (NONE), clears the raw access and turns the command back into
        // Login. With users defined and nobody logged in, closing is refused.
        QCOMPARE(login.AccessBits(), 1);
        QVERIFY(login.RawAccess().isEmpty());
        QCOMPARE(login.CommandCaption(), QStringLiteral("&Login"));
        QVERIFY(!login.MayClose());

        // The command while logged in logs off at once.
        QCOMPARE(login.RunCommand(enter), TUserLogin::Outcome::LoggedIn);
        // While logged in, the command logs off without using the credentials, and loggedOff is
        // emitted a second time.
        QCOMPARE(login.RunCommand(enter), TUserLogin::Outcome::LoggedOff);
        QCOMPARE(offs.size(), 2);
    }

    void failedLoginChangesNothing()
    {
        Config config;
        config.add(QStringLiteral("Op"), QStringLiteral("pw"), QStringLiteral("2"));
        TUserLogin login(config.path());
        QSignalSpy changes(&login, &TUserLogin::changed);
        QCOMPARE(login.RunCommand([] {
            return std::optional<TUserLogin::Credentials>(
                { QStringLiteral("Op"), QStringLiteral("PW") });
        }),
            TUserLogin::Outcome::Refused);
        // A password in the wrong case is refused without any changed signal, and the bits stay at
        // 0.
        QCOMPARE(changes.size(), 0);
        QCOMPARE(login.AccessBits(), 0);
        QVERIFY(!login.LoggedIn());
    }

    void writerRefusesWhatCannotBeReadBack_data()
    {
        // Each row is something the reader could not give back: an empty name, a "]" or "\" inside
        // the [Users\name] group, or a trailing blank. A colon in the password would cut it short
        // on reading, and a 30-character password leaves no room for the colon within the first 30
        // characters.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty name") << ""
                                    << "pw";
        QTest::newRow("bracket") << "a]b"
                                 << "pw";
        QTest::newRow("backslash") << "a\\b"
                                   << "pw";
        QTest::newRow("blank at end") << "a "
                                      << "pw";
        QTest::newRow("colon in password") << "a"
                                           << "p:w";
        QTest::newRow("long password") << "a" << QString(30, QLatin1Char('x'));
    }
    void writerRefusesWhatCannotBeReadBack()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        Config config;
        QString error;
        QVERIFY(!TSuiteUsers(config.path()).Write(name, password, QStringLiteral("1"), &error));
        QVERIFY(!error.isEmpty());
        // A refused write leaves no file behind.
        QVERIFY(!QFile::exists(config.path()));
    }

    void writerKeepsTheFileAndNamesApart()
    {
        Config config;
        config.write("; the suite\n[Settings]\nHome=/opt/nimbrel\n");
        // A 29-character password still reads back, one character fewer than the refused 30.
        config.add(QStringLiteral("Op"), QString(29, QLatin1Char('p')), QStringLiteral("1"));
        TSuiteUsers users(config.path());
        TSuiteUsers::Login login;
        QVERIFY(users.CheckLogin(QStringLiteral("Op"), QString(29, QLatin1Char('p')), &login));
        QString error;
        // Write refuses a name that differs from an existing one only in case, and Remove needs
        // the exact name. Removing the last user keeps the file's comment and its other groups.
        QVERIFY(
            !users.Write(QStringLiteral("OP"), QStringLiteral("x"), QStringLiteral("1"), &error));
        QVERIFY(error.contains(QStringLiteral("case")));
        QVERIFY(!users.Remove(QStringLiteral("op"), &error));
        QVERIFY(users.Remove(QStringLiteral("Op"), &error));
        QVERIFY(!users.UsersDefined());
        QFile file(config.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("; the suite"));
        QVERIFY(content.contains("Home=/opt/nimbrel"));
    }
};

QTEST_GUILESS_MAIN(TestSuiteUsers)
#include "tst_suiteusers.moc"
