/*
 * Tests a voice notification channel that places SIP calls through liblinphone to a scripted SIP
 * peer on loopback, with an RTP sink measuring the voice that arrives. Most call tests build a
 * VoiceFixture, which starts the peer, writes a suite configuration whose line "test" points at
 * the peer's port, starts the channel's caller with a temporary folder and then queues jobs. The
 * tests then poll the channel's queue count, the peer's exit state and the LineRecorder's status
 * lines. Each status line is stamped with the count and time of a 50 ms timer, so a test can prove
 * the event loop kept turning while a call waited. Address building, bind address choice and call
 * state text are tested as plain functions, without a network.
 */
#include "core/PeerText.h"
#include "notify/voice/TVoiceCaller.h"
#include "notify/voice/TVoiceChannel.h"
#include "suite/SuiteHome.h"
#include "support/ConsoleServicesStub.h"
#include "support/RtpSink.h"
#include "support/SipPeer.h"
#include "support/SuiteEnvironment.h"
#include "support/TempHome.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <memory>
#include <unistd.h>

namespace {

// The console's status view, with the count of a ticking timer at each line: the event loop
// must keep running while a call waits to play.
class LineRecorder final : public ConsoleServicesStub
{
public:
    // Appends the text, the current tick count and the elapsed time at the same index, so the
    // three lists stay parallel; TicksAt and MsAt depend on that.
    void AddStatusLine(const QString &text) override
    {
        lines.append(text);
        ticksAt.append(ticks);
        msAt.append(clock.elapsed());
    }
    // Counts exact matches only, so a line with any extra text is not counted.
    int Count(const QString &line) const { return int(lines.count(line)); }
    // Reads the tick count at the first time the line was shown, or -1 if it never was.
    int TicksAt(const QString &line) const
    {
        const int i = int(lines.indexOf(line));
        return i < 0 ? -1 : ticksAt[i];
    }
    // Reads the elapsed milliseconds at the first time the line was shown, or -1 if it never was.
    qint64 MsAt(const QString &line) const
    {
        const int i = int(lines.indexOf(line));
        return i < 0 ? -1 : msAt[i];
    }

    // The longest time between two ticks from fromMs to toMs.
    qint64 LongestTickGap(qint64 fromMs, qint64 toMs) const
    {
        // Walks tickMs, which is in time order, counting the gap from fromMs to the first tick and
        // from the last tick to toMs as well. Example: ticks at 100, 150, 400 and 450 with the
        // range 120 to 500 give the gaps 30, 250, 50 and 50, so the result is 250. With no tick in
        // the range, the result is toMs - fromMs.
        qint64 longest = 0;
        qint64 last = fromMs;
        for (const qint64 at : tickMs) {
            if (at <= fromMs)
                continue;
            // Ticks are appended in time order, so the first tick past toMs ends the walk.
            if (at > toMs)
                break;
            longest = qMax(longest, at - last);
            last = at;
        }
        return qMax(longest, toMs - last);
    }

    QElapsedTimer clock; // started with the fixture's RTP sink
    QStringList lines;
    QList<int> ticksAt;
    QList<qint64> msAt;
    // Raised by the fixture's 50 ms timer; ticksAt keeps its value at each status line.
    int ticks = 0;
    // The elapsed time of each tick, ascending because each tick is appended as it fires.
    QList<qint64> tickMs;
};

// seconds of a 440 Hz tone, 8 kHz 16-bit mono PCM.
bool writeTone(const QString &path, double seconds)
{
    // Eight thousand samples a second, two bytes each: 0.5 s gives 4000 frames and 8000 bytes of
    // data.
    const int frames = int(seconds * 8000);
    QByteArray data;
    data.resize(frames * 2);
    // The amplitude of 8000 stays well inside the qint16 range, so no sample is clipped.
    for (int i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(
            qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)), data.data() + 2 * i);
    QByteArray head("RIFF");
    auto u32 = [&head](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        head.append(b, 4);
    };
    auto u16 = [&head](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        head.append(b, 2);
    };
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 bytes of fmt chunk
    // and 8 bytes of data header, that is 36, plus the samples.
    u32(36 + quint32(data.size()));
    head.append("WAVEfmt ");
    // The size of the PCM fmt chunk body, which is followed by the format, channels, rate, byte
    // rate, block align and bits fields.
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(8000);
    // Byte rate is 8000 samples times 2 bytes; block align is 2 bytes per frame.
    u32(16000);
    u16(2);
    u16(16);
    head.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    // True only if the file opens and the header and samples are written in full.
    return file.open(QIODevice::WriteOnly) && file.write(head + data) == head.size() + data.size();
}

// A voice channel whose caller calls a sipp peer on loopback over the SIP line "test", with
// liblinphone in temporary folders, and ticks every 100 ms in place of 10 s.
struct VoiceFixture
{
    // The clock and the 50 ms timer start before any peer or call, so every status line and tick
    // is measured from one origin.
    VoiceFixture()
    {
        console.clock.start();
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            ++console.ticks;
            console.tickMs.append(console.clock.elapsed());
        });
        tick.start();
    }

    // The peer is told how many calls to expect and sends its RTP to the sink's port; byeAfterMs
    // sets when a peer that hangs up does so. noAnswerMs, folder and convert are copied into the
    // options here, so a test must set them before calling this.
    bool startPeer(SipPeer::Behaviour behaviour, int calls, int byeAfterMs = 0)
    {
        if (!peer.Start(behaviour, calls, sink.Port(), byeAfterMs)) {
            qWarning() << peer.Error();
            return false;
        }
        QFile config(dir.filePath(QStringLiteral("nimbrel.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // The line's Identity carries the peer's loopback port, so a dialled number such as "100"
        // becomes an address on the peer.
        config.write(QStringLiteral("[Line:test]\nIdentity=sip:nbalarm@127.0.0.1:%1\n")
                         .arg(peer.Port())
                         .toUtf8());
        config.close();
        TSipPhone::Options options;
        options.SuiteConfigFile = config.fileName();
        options.Folder = folder;
        options.Convert = convert;
        options.NoAnswerTimeoutMs = noAnswerMs;
        // Only after StartCaller does Caller() exist, so the interval can be shortened on the next
        // line.
        channel.StartCaller(console, options);
        // Shortened to 100 ms so that redials and queued jobs follow each other quickly within a
        // test's timeouts.
        caller().tmrSendVoice->setInterval(100);
        return true;
    }

    // Dereferences the channel's caller without a check; after StopCaller that caller is null, so
    // this must not be used then.
    TVoiceCaller &caller() { return *channel.Caller(); }

    // On a write failure this only warns and still returns the path, so the test goes on with a
    // file that cannot be played.
    QString wave(const QString &name, double seconds)
    {
        const QString path = dir.filePath(name);
        if (!writeTone(path, seconds))
            qWarning() << "cannot write" << path;
        return path;
    }

    // Builds a job for the line "test" with the given number of dial attempts; the wave file is
    // the message that is played.
    TVoiceRec settings(const QString &waveFile, int attempts = 1) const
    {
        TVoiceRec r;
        r.Modem = QStringLiteral("test");
        r.DialAttemps = attempts;
        r.RetryWait = 1;
        r.WaveFile = waveFile;
        return r;
    }

    // By default the job has sequence 1 and priority 4, and its alarm text is fixed.
    void queue(const QString &number, const TVoiceRec &settings, int seq = 1, int priority = 4)
    {
        channel.QueueVoiceCall(seq, priority, number, settings, QStringLiteral("alarm text"));
    }

    // Sixty seconds by default; redialsThenGivesUp lowers it so that an unanswered attempt ends
    // within the test.
    int noAnswerMs = 60000;
    // Declared before folder, whose initializer reads it, since members are built in declaration
    // order.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("linphone")); // empty: the phone's default
    TSipPhone::Converter convert; // empty: the phone's own
    LineRecorder console;
    QTimer tick;
    RtpSink sink;
    SipPeer peer;
    TVoiceChannel channel; // last: its caller hangs up before the peer goes
};

// The local address and port of every UDP and TCP socket this process holds.
QStringList ownSocketAddresses()
{
    // Each descriptor under /proc/self/fd that links to "socket:[inode]" gives one inode this
    // process holds.
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // readlink does not add a terminating zero, so the buffer is zeroed and one byte is kept
        // free; a failed call returns -1 and gives an empty link.
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:["))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    QStringList addresses;
    // These tables list the sockets of the whole network namespace, so rows are kept only when
    // their inode, field 9, is one of this process's own.
    for (const char *table : { "udp", "udp6", "tcp", "tcp6" }) {
        QFile file(QStringLiteral("/proc/self/net/") + QLatin1String(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the header
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // Rows with fewer than ten fields, or whose inode belongs to another process, are
            // skipped.
            if (fields.size() < 10 || !inodes.contains(fields[9]))
                continue;
            // The local address field has the form "address:port" in hexadecimal.
            const QList<QByteArray> local = fields[1].split(':');
            QString host;
            if (local[0].size() == 8) { // IPv4, in host byte order
                host = QHostAddress(qbswap(local[0].toUInt(nullptr, 16))).toString();
            } else if (local[0] == "00000000000000000000000001000000") {
                host = QStringLiteral("::1");
            } else {
                // Any other IPv6 address is kept in its raw form, so the loopback check in
                // callKeepsToItsFolderAndAddress rejects it.
                host = QStringLiteral("v6:") + QString::fromLatin1(local[0]);
            }
            addresses << QStringLiteral("%1 %2:%3")
                             .arg(QLatin1String(table), host)
                             .arg(local[1].toUInt(nullptr, 16));
        }
    }
    return addresses;
}

// The status lines shown at the start and the end of each play; tests count them to know how many
// plays ran.
const QString PlayOpen = QStringLiteral("Wave Device Play Open...");
const QString PlayDone = QStringLiteral("Wave Device Play Done/Idle...");

} // namespace

// QtTest runs the slots in the order they are declared, so initTestCase prepares the environment
// before any call is made.
class tst_Voice : public QObject
{
    Q_OBJECT

    // A suite home and a user home of the test's own: liblinphone's default folder is in the
    // first, and nothing may land in the second.
    TempHome m_suiteHome;
    QTemporaryDir m_userHome;
    // Kept for the whole run, so the HOME and XDG variables set in initTestCase stay in effect for
    // every test.
    std::unique_ptr<SuiteEnvironment> m_environment;

private slots:
    void initTestCase();
    void callAddress_data();
    void callAddress();
    void bindAddress_data();
    void bindAddress();
    void callStateTextIsCleaned();
    void destroyedPhoneDoesNotWaitForDecoding();
    void slowDecodingKeepsTheLoopTurning();
    void callKeepsToItsFolderAndAddress();
    void answeredCallPlaysFourTimesThenHangsUp_data();
    void answeredCallPlaysFourTimesThenHangsUp();
    void peerHangsUpDuringSecondPlay();
    void redialsThenGivesUp_data();
    void redialsThenGivesUp();
    void eachGroupPlaysItsOwnWave();
    void numbersAreCalledInQueueOrder();
    void unplayableWaveKeepsTheCallUp_data();
    void unplayableWaveKeepsTheCallUp();
    void clearNotificationsHangsUp();
    void shutdownDuringCallEndsPromptly();
    void undiallableJobFailsAfterDialAttempts_data();
    void undiallableJobFailsAfterDialAttempts();
};

void tst_Voice::initTestCase()
{
    QVERIFY(m_suiteHome.isValid());
    QVERIFY(m_userHome.isValid());
    // The suite home is given as the path and the second argument is left empty; the check at the
    // end of this function confirms that GetHomeDir then returns the suite home.
    m_environment = std::make_unique<SuiteEnvironment>(m_suiteHome.path(), QString());
    const QByteArray user = QFile::encodeName(m_userHome.path());
    // HOME and the XDG cache, data and config variables all point inside the test's user home, so
    // callKeepsToItsFolderAndAddress can look there for stray files.
    m_environment->setVariable("HOME", user);
    m_environment->setVariable("XDG_CACHE_HOME", user + "/.cache");
    m_environment->setVariable("XDG_DATA_HOME", user + "/.local/share");
    m_environment->setVariable("XDG_CONFIG_HOME", user + "/.config");
    QCOMPARE(GetHomeDir(), m_suiteHome.path());
}

void tst_Voice::callAddress_data()
{
    QTest::addColumn<QString>("identity"); // of the line; "-": no line
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected"); // the address, or a part of the refusal
    QTest::addColumn<bool>("called");
    const QString pbx = QStringLiteral("sip:nbalarm@pbx.example.org");
    const QString refused = QStringLiteral("\": not a telephone number or SIP address");
    QTest::newRow("digits") << pbx << "5551234"
                            << "sip:5551234@pbx.example.org" << true;
    QTest::newRow("blanks and dashes") << pbx << " 555 12-34 "
                                       << "sip:5551234@pbx.example.org" << true;
    // A leading "+" is kept, while blanks, brackets and dots are dropped.
    QTest::newRow("international, brackets, dots") << pbx << "+1 (555) 123.4567"
                                                   << "sip:+15551234567@pbx.example.org" << true;
    // "*" stays as it is and "#" is percent-encoded as %23.
    QTest::newRow("star and hash") << pbx << "*99#"
                                   << "sip:*99%23@pbx.example.org" << true;
    // The display name and angle brackets of the identity are dropped, and its host and port are
    // kept.
    QTest::newRow("display name identity") << "\"NB Alarm\" <sip:nbalarm@10.1.2.3:5070>"
                                           << "100"
                                           << "sip:100@10.1.2.3:5070" << true;
    // Anything beyond digits and separators, such as parameters, headers, another host or letters,
    // is refused.
    QTest::newRow("uri parameter") << pbx << "100;transport=tcp" << refused << false;
    QTest::newRow("header") << pbx << "100?Subject=x" << refused << false;
    QTest::newRow("other host") << pbx << "100@evil.example.org" << refused << false;
    QTest::newRow("angle bracket") << pbx << "100>" << refused << false;
    QTest::newRow("letters") << pbx << "duty" << refused << false;
    QTest::newRow("nothing to dial") << pbx << " - ( ) " << refused << false;
    // The refusal shows the escape character as the text \x1B, so no control character reaches the
    // status view.
    QTest::newRow("escape sequence") << pbx << "1\x1b[2J"
                                     << "1\\x1B[2J" << false;
    QTest::newRow("blank") << pbx << "  "
                           << "No number to call" << false;
    QTest::newRow("no domain") << "nbalarm"
                               << "100"
                               << "has no domain" << false;
    QTest::newRow("no line") << "-"
                             << "100"
                             << "No SIP line chosen" << false;
    // An entry that is already a SIP or SIPS address is used as it is, with or without a line.
    QTest::newRow("address") << pbx << "sip:duty@pbx.example.org"
                             << "sip:duty@pbx.example.org" << true;
    QTest::newRow("address without line") << "-"
                                          << "sips:duty@10.0.0.1:5061;transport=tls"
                                          << "sips:duty@10.0.0.1:5061;transport=tls" << true;
    QTest::newRow("IPv6 address") << "-"
                                  << "SIP:[::1]:5060"
                                  << "SIP:[::1]:5060" << true;
    const QString notSip = QStringLiteral("\": not a SIP address");
    QTest::newRow("address with header")
        << pbx << "sip:duty@pbx.example.org?Subject=x" << notSip << false;
    QTest::newRow("address with bracket") << pbx << "sip:duty@pbx>evil" << notSip << false;
    QTest::newRow("address with blank") << pbx << "sip:duty@pbx .org" << notSip << false;
    QTest::newRow("address with two hosts")
        << pbx << "sip:duty@pbx.example.org@evil.org" << notSip << false;
    // A SIP address is checked on its own: a header, bracket, blank, second host, a port above
    // 65535 or a bare scheme is refused.
    QTest::newRow("port out of range") << pbx << "sip:duty@pbx:99999" << notSip << false;
    QTest::newRow("scheme only") << pbx << "sip:" << notSip << false;
}

void tst_Voice::callAddress()
{
    QFETCH(QString, identity);
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    QFETCH(bool, called);
    TModemList::SipLine line;
    line.Name = QStringLiteral("PBX");
    line.Identity = identity;
    QString error;
    // The "-" identity stands for "no line" and is passed as a null line.
    const QString address
        = TSipPhone::CallAddress(entry, identity == QLatin1String("-") ? nullptr : &line, error);
    // On success only the address is compared; the error text is not checked.
    if (called) {
        QCOMPARE(address, expected);
        return;
    }
    // A refusal always gives an empty address and an error that contains the expected fragment.
    QVERIFY(address.isEmpty());
    QVERIFY2(error.contains(expected), qPrintable(error));
    // An error that starts with "Cannot call" must quote the entry as PeerText::clean makes it,
    // after trimming.
    if (error.startsWith(QLatin1String("Cannot call"))) // the line names the entry
        QVERIFY2(error.contains(PeerText::clean(entry.trimmed())), qPrintable(error));
    // Every character of the error must be printable, whatever the entry held.
    for (const QChar c : error)
        QVERIFY2(c.isPrint(), qPrintable(error));
}

void tst_Voice::bindAddress_data()
{
    QTest::addColumn<QString>("configured"); // BindAddress= of the line
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("address"); // what is called
    QTest::addColumn<QString>("expected"); // empty: refused
    // A configured address is used as it is, whatever the callee.
    QTest::newRow("configured") << "127.0.0.1"
                                << ""
                                << "sip:100@192.0.2.7"
                                << "127.0.0.1";
    QTest::newRow("configured IPv6") << "::1"
                                     << ""
                                     << "sip:100@192.0.2.7"
                                     << "::1";
    // A host name in BindAddress is refused, even for a loopback callee.
    QTest::newRow("configured, no address") << "pbx.example.org"
                                            << ""
                                            << "sip:100@127.0.0.1"
                                            << "";
    // With nothing configured, a loopback callee, given by address or as localhost, gives the
    // loopback address of the same family.
    QTest::newRow("loopback callee") << ""
                                     << ""
                                     << "sip:100@127.0.0.1:5060"
                                     << "127.0.0.1";
    QTest::newRow("localhost callee") << ""
                                      << ""
                                      << "sip:100@localhost"
                                      << "127.0.0.1";
    QTest::newRow("IPv6 loopback callee") << ""
                                          << ""
                                          << "sip:100@[::1]:5060"
                                          << "::1";
    // A loopback proxy gives a loopback bind address even when the callee is a host name.
    QTest::newRow("loopback proxy") << ""
                                    << "sip:127.0.0.1:5070"
                                    << "sip:100@pbx.example.org"
                                    << "127.0.0.1";
}

void tst_Voice::bindAddress()
{
    QFETCH(QString, configured);
    QFETCH(QString, proxy);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    TModemList::SipLine line;
    line.Name = QStringLiteral("PBX");
    line.Identity = QStringLiteral("sip:nbalarm@pbx.example.org");
    line.Proxy = proxy;
    QString error;
    // An empty result means refused; that case must also give the exact error that names the line.
    QCOMPARE(TSipPhone::BindAddressFor(configured, &line, address, error), expected);
    if (expected.isEmpty())
        QCOMPARE(error, QStringLiteral("The SIP line \"PBX\" has no valid BindAddress"));
}

void tst_Voice::callStateTextIsCleaned()
{
    // The state name comes first, then ": " and the reason; an empty reason leaves the state name
    // alone.
    QCOMPARE(TSipPhone::CallStateText(QStringLiteral("LinphoneCallError"), "Busy Here"),
        QStringLiteral("LinphoneCallError: Busy Here"));
    QCOMPARE(TSipPhone::CallStateText(QStringLiteral("LinphoneCallEnd"), QByteArray()),
        QStringLiteral("LinphoneCallEnd"));
    // The reason carries an escape sequence, a line break and a trailing character that the loop
    // below forbids by its code point.
    const QString text = TSipPhone::CallStateText(
        QStringLiteral("LinphoneCallError"), "Busy\x1b[31m Here\r\nForged line\xe2\x80\xae");
    // The escape is shown as text, and the words around it are kept.
    QVERIFY2(
        text.startsWith(QLatin1String("LinphoneCallError: Busy\\x1B[31m Here")), qPrintable(text));
    for (const QChar c : text)
        QVERIFY2(c.isPrint() && c != QChar(0x202E), qPrintable(text));
}

void tst_Voice::destroyedPhoneDoesNotWaitForDecoding()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("message.mp3"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a wave file");
    file.close();
    struct Progress
    {
        std::atomic<bool> started = false;
        std::atomic<bool> finished = false;
    };
    // Held by a shared pointer captured by value, so the converter's flags stay valid even if the
    // converter runs on after the phone is gone.
    auto progress = std::make_shared<Progress>();
    TSipPhone::Options options;
    options.Folder = dir.filePath(QStringLiteral("linphone"));
    // The converter takes two seconds before it writes the target, which leaves time to destroy
    // the phone in the middle of a decode.
    options.Convert = [progress](const QString &, const QString &target, QString &) {
        progress->started = true;
        QThread::msleep(2000);
        const bool ok = writeTone(target, 0.2);
        progress->finished = true;
        return ok;
    };
    auto phone = std::make_unique<TSipPhone>(options);
    phone->PrepareWave(source);
    // The reset must come while the converter is running, or the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(progress->started, 5000);
    QElapsedTimer clock;
    clock.start();
    phone.reset();
    // The phone must be gone both before the decode finishes and within one second of the reset.
    QVERIFY2(!progress->finished, "the phone waited for its decoding");
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The decoding ends after its phone: nobody hears of it, nothing breaks.
    QTRY_VERIFY_WITH_TIMEOUT(progress->finished, 5000);
    QTest::qWait(200);
}

void tst_Voice::slowDecodingKeepsTheLoopTurning()
{
    VoiceFixture f;
    // Records whether the converter ran on a thread other than the test's own.
    std::atomic<bool> offWindowThread = false;
    QThread *const window = QThread::currentThread();
    // The message is ready 5 s after the dial: well after the answer and its two-second pause.
    f.convert = [&offWindowThread, window](const QString &, const QString &target, QString &) {
        offWindowThread = QThread::currentThread() != window;
        QThread::msleep(5000);
        return writeTone(target, 0.5);
    };
    // The peer answers and then waits for the caller to hang up.
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    const QString source = f.dir.filePath(QStringLiteral("message.mp3"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("decoded by the test's converter");
    file.close();
    f.queue(QStringLiteral("100"), f.settings(source));

    // An empty queue means the job has ended.
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    QVERIFY(offWindowThread);
    // Even with the message ready late, the call still plays it four times and reports no play
    // error.
    QCOMPARE(f.console.Count(PlayOpen), 4);
    QCOMPARE(f.console.Count(TVoiceCaller::PlayErrorText), 0);
    const qint64 connected = f.console.MsAt(TVoiceCaller::ConnectedText);
    const qint64 played = f.console.MsAt(PlayOpen);
    // The first play opens at least 1.5 s after the connection.
    QVERIFY2(played - connected >= 1500, qPrintable(QString::number(played - connected)));
    // The 50 ms timer went on firing while the call waited for its message.
    const qint64 gap = f.console.LongestTickGap(connected, played);
    // The converter slept for 5 s, so a gap below one second shows it did not run on the event
    // loop's thread.
    QVERIFY2(gap < 1000, qPrintable(QString::number(gap)));
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
}

void tst_Voice::callKeepsToItsFolderAndAddress()
{
    VoiceFixture f;
    // With an empty folder, the phone uses its default folder under the suite home.
    f.folder.clear(); // the default: in the suite home
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 0.5)));

    // The sockets are read in the middle of the call, while the SIP and RTP sockets are still
    // open.
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(PlayOpen) == 1, 30000);
    // The call's sockets, and every other the phone holds, are on the loopback only.
    const QStringList sockets = ownSocketAddresses();
    QVERIFY2(sockets.size() >= 3, qPrintable(sockets.join(QLatin1String(", ")))); // SIP, RTP, sink
    for (const QString &socket : sockets)
        QVERIFY2(socket.contains(QLatin1String(" 127.0.0.1:")),
            qPrintable(sockets.join(QLatin1String(", "))));

    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    const QString folder = m_suiteHome.path() + QStringLiteral("cache/nbalarm/linphone/");
    // After the call, the phone reports the default folder under the suite home.
    QCOMPARE(f.caller().Phone().Folder(), folder);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("linphonerc")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("linphone.log")));
    // The phone's config, log and three databases all live in that one folder.
    for (const char *database : { "linphone.db", "call-history.db", "zrtp-secrets.db" })
        QVERIFY2(QFileInfo::exists(folder + QLatin1String(database)), database);
    // Nothing beside the folder, nothing in the user's cache or data folders.
    QCOMPARE(QDir(m_suiteHome.path() + QStringLiteral("cache/nbalarm"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("linphone") });
    // Everything under the user's .cache and .local, read recursively; any entry there is a stray.
    QStringList strays;
    for (const QString &folder : { QStringLiteral("/.cache"), QStringLiteral("/.local") }) {
        QDirIterator user(m_userHome.path() + folder,
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (user.hasNext())
            strays << user.next();
    }
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(QLatin1String(", "))));
}

void tst_Voice::answeredCallPlaysFourTimesThenHangsUp_data()
{
    QTest::addColumn<bool>("mp3");
    QTest::newRow("wav") << false;
    QTest::newRow("mp3") << true;
}

void tst_Voice::answeredCallPlaysFourTimesThenHangsUp()
{
    QFETCH(bool, mp3);
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    QString wave = f.wave(QStringLiteral("one.wav"), 1.0);
    if (mp3) {
        const QString encoded = f.dir.filePath(QStringLiteral("one.mp3"));
        // Encodes the tone to MP3 with a GStreamer pipeline run through gst-launch-1.0; the test
        // needs that tool and lamemp3enc, and a non-zero exit fails the row.
        QCOMPARE(
            QProcess::execute(QStringLiteral("gst-launch-1.0"),
                { QStringLiteral("-q"), QStringLiteral("filesrc"),
                    QStringLiteral("location=") + wave, QStringLiteral("!"),
                    QStringLiteral("wavparse"), QStringLiteral("!"), QStringLiteral("audioconvert"),
                    QStringLiteral("!"), QStringLiteral("lamemp3enc"), QStringLiteral("!"),
                    QStringLiteral("filesink"), QStringLiteral("location=") + encoded }),
            0);
        wave = encoded;
    }
    f.queue(QStringLiteral("100"), f.settings(wave));

    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000); // the BYE reached it
    QCOMPARE(f.peer.ExitCode(), 0);
    // One INVITE: the answered call is not dialled again.
    QCOMPARE(f.peer.Invites(), 1);
    QVERIFY2(f.peer.MessageLog().contains(QLatin1String("From: <sip:nbalarm@127.0.0.1>")),
        "the call comes from the line's Identity");
    QCOMPARE(f.console.Count(TVoiceCaller::ConnectedText), 1);
    QCOMPARE(f.console.Count(PlayOpen), 4);
    QCOMPARE(f.console.Count(PlayDone), 4);
    QCOMPARE(f.console.Count(QStringLiteral("Wave Device Play Closed...")), 4);
    // Twelve notify lines for four plays, that is three per play.
    QCOMPARE(f.console.Count(TVoiceCaller::NotifyText), 12);
    QCOMPARE(f.console.Count(TVoiceCaller::PlayErrorText), 0);
    QVERIFY(
        f.console.lines.indexOf(TVoiceCaller::ConnectedText) < f.console.lines.indexOf(PlayOpen));
    // The caller is no longer busy once the job has ended.
    QVERIFY(!f.caller().SendBusy());

    // Four plays of one second went down the line, after the pause that follows the answer.
    QTRY_VERIFY_WITH_TIMEOUT(f.sink.VoicedSeconds() >= 3.5, 5000);
    QVERIFY2(f.sink.VoicedSeconds() <= 6.0, qPrintable(QString::number(f.sink.VoicedSeconds())));
    // The sink's first voiced packet and the console's stamps are both measured from the fixture's
    // clock, so their difference is the pause after the answer.
    const qint64 pause = f.sink.FirstVoicedMs() - f.console.MsAt(TVoiceCaller::ConnectedText);
    QVERIFY2(pause >= 1500, qPrintable(QString::number(pause)));
    // ... during which the event loop went on.
    QVERIFY(f.console.TicksAt(PlayOpen) - f.console.TicksAt(TVoiceCaller::ConnectedText) >= 10);
}

void tst_Voice::peerHangsUpDuringSecondPlay()
{
    VoiceFixture f;
    // Answer, 2 s pause, first play 0-1 s, second play 1-2 s: the BYE comes half-way through it.
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerThenBye, 1, 3500));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 1.0)));

    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    // The peer's BYE closes the line, and exactly two plays were opened, so no third play starts
    // afterwards.
    QVERIFY(f.console.Count(TVoiceCaller::ClosedText) >= 1);
    QCOMPARE(f.console.Count(PlayOpen), 2);
    QVERIFY(!f.caller().SendBusy());
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    QCOMPARE(f.peer.Invites(), 1);
    // Less than 2.5 s of voice reached the sink: the second play was cut short.
    QVERIFY2(f.sink.VoicedSeconds() < 2.5, qPrintable(QString::number(f.sink.VoicedSeconds())));
}

void tst_Voice::redialsThenGivesUp_data()
{
    QTest::addColumn<SipPeer::Behaviour>("behaviour");
    QTest::newRow("busy") << SipPeer::Behaviour::Busy;
    QTest::newRow("declined") << SipPeer::Behaviour::Decline;
    QTest::newRow("unanswered") << SipPeer::Behaviour::RingNoAnswer;
    QTest::newRow("escape sequence in the reason") << SipPeer::Behaviour::ForgedBusy;
}

void tst_Voice::redialsThenGivesUp()
{
    QFETCH(SipPeer::Behaviour, behaviour);
    VoiceFixture f;
    // Two seconds without an answer end an attempt, so the unanswered row can reach its second
    // attempt within the test.
    f.noAnswerMs = 2000;
    // The peer expects two calls and the job allows two dial attempts.
    QVERIFY(f.startPeer(behaviour, 2));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 0.5), 2));

    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Invites() == 1, 30000);
    // After the first failed attempt the job is still queued for a redial.
    QCOMPARE(f.channel.Count(), 1); // not given up after the first attempt
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 30000);
    QCOMPARE(f.peer.Invites(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000);
    QCOMPARE(f.peer.ExitCode(), 0); // each attempt ended as it should (a CANCEL when unanswered)
    QCOMPARE(f.console.Count(TVoiceCaller::ConnectedText), 0);
    QVERIFY(!f.caller().SendBusy());
    // Exactly one failure line for the job, however many attempts it took.
    QCOMPARE(
        f.console.lines.filter(QStringLiteral("Call failed. Seq = 1; Priority = 4; Number = 100: "))
            .size(),
        1);
    // What the peer said reaches the status view only as visible text.
    for (const QString &line : std::as_const(f.console.lines))
        for (const QChar c : line)
            QVERIFY2(c.isPrint(), qPrintable(line.toUtf8().toPercentEncoding(" :;.\"")));
    // The forged reason must appear with its control characters shown as escapes.
    if (behaviour == SipPeer::Behaviour::ForgedBusy)
        QVERIFY2(!f.console.lines.filter(QStringLiteral("Busy\\x1B]0;forged\\x07Here")).isEmpty(),
            qPrintable(f.console.lines.join(QLatin1Char('\n'))));
    // Given up for good: no third call.
    QTest::qWait(1500);
    QCOMPARE(f.peer.Invites(), 2);
}

void tst_Voice::eachGroupPlaysItsOwnWave()
{
    VoiceFixture f;
    // The peer takes two calls, one for each queued job.
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 2));
    // The shorter message is the more urgent kind, so it is called first.
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("short.wav"), 0.6)), 1, 4);
    f.queue(QStringLiteral("200"), f.settings(f.wave(QStringLiteral("long.wav"), 1.4)), 2, 6);

    // A count of one means the first job has ended and the second is still queued.
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 1, 60000);
    QTest::qWait(300); // the last packets of the first call
    const double first = f.sink.VoicedSeconds();
    // Reset so that the sink measures the second call on its own.
    f.sink.Reset();
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    const double second = f.sink.VoicedSeconds();
    // Four plays within the 3.5 to 6 factor: 0.6 s gives 2.1 to 3.6 s and 1.4 s gives 4.9 to 8.4
    // s, so the ranges show which wave each call played.
    QVERIFY2(first >= 3.5 * 0.6 && first <= 6 * 0.6, qPrintable(QString::number(first)));
    QVERIFY2(second >= 3.5 * 1.4 && second <= 6 * 1.4, qPrintable(QString::number(second)));
}

void tst_Voice::numbersAreCalledInQueueOrder()
{
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 3));
    const TVoiceRec settings = f.settings(f.wave(QStringLiteral("short.wav"), 0.3));
    // One alarm to a group with three numbers: consecutive sequence numbers, one priority.
    f.queue(QStringLiteral("101"), settings, 1, 6);
    f.queue(QStringLiteral("102"), settings, 2, 6);
    f.queue(QStringLiteral("103"), settings, 3, 6);

    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 90000);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    QCOMPARE(f.peer.Invites(), 3);
    const QString log = f.peer.MessageLog();
    // The position of each number's INVITE in the peer's log gives the order in which the numbers
    // were called.
    const qsizetype first = log.indexOf(QLatin1String("INVITE sip:101@"));
    const qsizetype second = log.indexOf(QLatin1String("INVITE sip:102@"));
    const qsizetype third = log.indexOf(QLatin1String("INVITE sip:103@"));
    QVERIFY(first >= 0);
    QVERIFY(first < second);
    QVERIFY(second < third);
    // Three calls of four plays each.
    QCOMPARE(f.console.Count(PlayOpen), 12);
}

void tst_Voice::unplayableWaveKeepsTheCallUp_data()
{
    QTest::addColumn<QString>("content"); // empty: no file at all
    QTest::newRow("missing") << QString();
    QTest::newRow("not audio") << QStringLiteral("This is not a wave file.\n");
}

void tst_Voice::unplayableWaveKeepsTheCallUp()
{
    QFETCH(QString, content);
    VoiceFixture f;
    // The peer hangs up 3 s after the call starts, which ends a call that cannot play anything.
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerThenBye, 1, 3000));
    const QString wave = f.dir.filePath(QStringLiteral("message.wav"));
    // An empty row leaves the file uncreated, so the missing case gets no file at all.
    if (!content.isEmpty()) {
        QFile file(wave);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    f.queue(QStringLiteral("100"), f.settings(wave));

    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::ConnectedText) == 1, 30000);
    f.caller().tmrSendVoice->stop(); // no second call after the line closes
    // The failed play is reported once, and the call stays up after it.
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::PlayErrorText) == 1, 10000);
    QVERIFY(f.caller().SendBusy()); // only completed plays end a call ...
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::ClosedText) == 1, 15000);
    QVERIFY(!f.caller().SendBusy()); // ... or the line closing, which leaves the job queued
    // The job stays queued, no play opened and no voiced packet reached the sink.
    QCOMPARE(f.channel.Count(), 1);
    QCOMPARE(f.console.Count(PlayOpen), 0);
    QCOMPARE(f.sink.VoicedPackets(), 0);
}

void tst_Voice::clearNotificationsHangsUp()
{
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 1.0)));

    // The outbox is cleared in the middle of the first play.
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(PlayOpen) == 1, 30000);
    f.channel.ClearOutbox();
    // Clearing empties both the queue and the outbox at once, before the hang-up completes.
    QCOMPARE(f.channel.Count(), 0);
    QCOMPARE(f.channel.Outbox().Count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000); // the BYE reached it
    QCOMPARE(f.peer.ExitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.caller().SendBusy(), 5000);
    QVERIFY(f.console.Count(TVoiceCaller::ClosedText) >= 1);
    // The wait shows that no further play starts after the clear.
    QTest::qWait(1500);
    QCOMPARE(f.console.Count(PlayOpen), 1);
}

void tst_Voice::shutdownDuringCallEndsPromptly()
{
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 1.0)));

    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(PlayOpen) == 1, 30000);
    QElapsedTimer clock;
    clock.start();
    // Stopping the caller during a call must return within 5 s and leave the channel without a
    // caller.
    f.channel.StopCaller();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(f.channel.Caller() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000); // hung up, not just dropped
    QCOMPARE(f.peer.ExitCode(), 0);
}

void tst_Voice::undiallableJobFailsAfterDialAttempts_data()
{
    QTest::addColumn<QString>("line"); // the [Line:test] section's keys
    QTest::addColumn<QString>("modem");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("folder"); // empty: a usable one
    QTest::addColumn<QString>("expected");
    // No peer runs in this test: each row fails before any call goes out.
    const QString line = QStringLiteral("Identity=sip:nbalarm@127.0.0.1:9\n");
    QTest::newRow("no such line") << line << "nosuch"
                                  << "100" << QString()
                                  << "No SIP line \"nosuch\" in the suite configuration";
    QTest::newRow("no domain") << "Identity=nbalarm\n"
                               << "test"
                               << "100" << QString()
                               << "Cannot call 100: the SIP line \"test\" has no domain";
    QTest::newRow("bad number")
        << line << "test"
        << "100;maddr=10.9.9.9" << QString()
        << "Cannot call \"100;maddr=10.9.9.9\": not a telephone number or SIP address";
    QTest::newRow("bad bind address")
        << line + "BindAddress=everywhere\n"
        << "test"
        << "100" << QString() << "The SIP line \"test\" has no valid BindAddress";
    // A folder under /dev/null cannot be created, so the phone cannot start.
    QTest::newRow("liblinphone cannot start") << line << "test"
                                              << "100"
                                              << "/dev/null/linphone"
                                              << "Cannot start the SIP phone";
}

void tst_Voice::undiallableJobFailsAfterDialAttempts()
{
    QFETCH(QString, line);
    QFETCH(QString, modem);
    QFETCH(QString, number);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    // Builds its own channel and config without a VoiceFixture, since no peer or sink is needed
    // here.
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("nimbrel.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Line:test]\n" + line.toUtf8());
    config.close();
    LineRecorder console;
    TVoiceChannel channel;
    TSipPhone::Options options;
    options.SuiteConfigFile = config.fileName();
    options.Folder = folder.isEmpty() ? dir.filePath(QStringLiteral("linphone")) : folder;
    channel.StartCaller(console, options);
    channel.Caller()->tmrSendVoice->setInterval(100);
    TVoiceRec settings;
    settings.Modem = modem;
    settings.DialAttemps = 2;
    // The wave file is never created; every job fails before anything is played.
    settings.WaveFile = dir.filePath(QStringLiteral("none.wav"));
    // Two jobs: the second waits behind the first until the first is given up.
    channel.QueueVoiceCall(1, 4, number, settings, QStringLiteral("alarm"));
    channel.QueueVoiceCall(2, 4, number, settings, QStringLiteral("alarm"));

    const QString firstFailed = QStringLiteral("Call failed. Seq = 1; Priority = 4; Number = ");
    const QString secondFailed = QStringLiteral("Call failed. Seq = 2; Priority = 4; Number = ");
    // Waits for the second job's failure, which can only come after the first job has been given
    // up.
    QTRY_VERIFY_WITH_TIMEOUT(!console.lines.filter(secondFailed).isEmpty(), 10000);
    QCOMPARE(channel.Count(), 0);
    QCOMPARE(console.lines.filter(firstFailed).size(), 1);
    // Finds where each failure line sits in the status view, so the attempt lines before and
    // between them can be counted.
    const qsizetype first = console.lines.indexOf(console.lines.filter(firstFailed).first());
    const qsizetype second = console.lines.indexOf(console.lines.filter(secondFailed).first());
    QVERIFY2(console.lines[first].contains(expected), qPrintable(console.lines[first]));
    // Dialled on two ticks, then given up; then the next job had its two ticks.
    QCOMPARE(console.lines.mid(0, first).filter(expected).size(), 2);
    QCOMPARE(console.lines.mid(first + 1, second - first - 1).filter(expected).size(), 2);
    // Once both jobs have been given up, the caller is no longer busy.
    QVERIFY(!channel.Caller()->SendBusy());
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(tst_Voice)
#include "tst_voice.moc"
