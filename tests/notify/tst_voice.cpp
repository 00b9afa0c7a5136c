#include "notify/voice/TVoiceCaller.h"
#include "notify/voice/TVoiceChannel.h"
#include "support/ConsoleServicesStub.h"
#include "support/RtpSink.h"
#include "support/SipPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cmath>

namespace {

// The console's status view, with the count of a ticking timer at each line: the event loop
// must keep running while a call waits to play.
class LineRecorder final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override
    {
        lines.append(text);
        ticksAt.append(ticks);
        msAt.append(clock.elapsed());
    }
    int Count(const QString &line) const { return int(lines.count(line)); }
    int TicksAt(const QString &line) const
    {
        const int i = int(lines.indexOf(line));
        return i < 0 ? -1 : ticksAt[i];
    }
    qint64 MsAt(const QString &line) const
    {
        const int i = int(lines.indexOf(line));
        return i < 0 ? -1 : msAt[i];
    }

    QElapsedTimer clock; // started with the fixture's RTP sink
    QStringList lines;
    QList<int> ticksAt;
    QList<qint64> msAt;
    int ticks = 0;
};

// seconds of a 440 Hz tone, 8 kHz 16-bit mono PCM.
bool writeTone(const QString &path, double seconds)
{
    const int frames = int(seconds * 8000);
    QByteArray data;
    data.resize(frames * 2);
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
    u32(36 + quint32(data.size()));
    head.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    head.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head + data) == head.size() + data.size();
}

// A voice channel whose caller calls a sipp peer on loopback over the SIP line "test", with
// liblinphone in temporary folders, and ticks every 100 ms in place of 10 s.
struct VoiceFixture
{
    VoiceFixture()
    {
        console.clock.start();
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [this] { ++console.ticks; });
        tick.start();
    }

    bool startPeer(SipPeer::Behaviour behaviour, int calls, int byeAfterMs = 0)
    {
        if (!peer.Start(behaviour, calls, sink.Port(), byeAfterMs)) {
            qWarning() << peer.Error();
            return false;
        }
        QFile config(dir.filePath(QStringLiteral("nimbrel.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("[Line:test]\nIdentity=sip:nbalarm@127.0.0.1:%1\n")
                         .arg(peer.Port())
                         .toUtf8());
        config.close();
        TSipPhone::Options options;
        options.SuiteConfigFile = config.fileName();
        options.ConfigFolder = dir.filePath(QStringLiteral("linphone/config"));
        options.DataFolder = dir.filePath(QStringLiteral("linphone/data"));
        options.BindAddress = QStringLiteral("127.0.0.1");
        options.NoAnswerTimeoutMs = noAnswerMs;
        channel.StartCaller(console, options);
        caller().tmrSendVoice->setInterval(100);
        return true;
    }

    TVoiceCaller &caller() { return *channel.Caller(); }

    QString wave(const QString &name, double seconds)
    {
        const QString path = dir.filePath(name);
        if (!writeTone(path, seconds))
            qWarning() << "cannot write" << path;
        return path;
    }

    TVoiceRec settings(const QString &waveFile, int attempts = 1) const
    {
        TVoiceRec r;
        r.Modem = QStringLiteral("test");
        r.DialAttemps = attempts;
        r.RetryWait = 1;
        r.WaveFile = waveFile;
        return r;
    }

    void queue(const QString &number, const TVoiceRec &settings, int seq = 1, int priority = 4)
    {
        channel.QueueVoiceCall(seq, priority, number, settings, QStringLiteral("alarm text"));
    }

    int noAnswerMs = 60000;
    QTemporaryDir dir;
    LineRecorder console;
    QTimer tick;
    RtpSink sink;
    SipPeer peer;
    TVoiceChannel channel; // last: its caller hangs up before the peer goes
};

const QString PlayOpen = QStringLiteral("Wave Device Play Open...");
const QString PlayDone = QStringLiteral("Wave Device Play Done/Idle...");

} // namespace

class tst_Voice : public QObject
{
    Q_OBJECT

private slots:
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
    void dialFailuresLeaveTheJobQueued_data();
    void dialFailuresLeaveTheJobQueued();
};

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
    QCOMPARE(f.peer.Invites(), 1);
    QVERIFY2(f.peer.MessageLog().contains(QLatin1String("From: <sip:nbalarm@127.0.0.1>")),
        "the call comes from the line's Identity");
    QCOMPARE(f.console.Count(TVoiceCaller::ConnectedText), 1);
    QCOMPARE(f.console.Count(PlayOpen), 4);
    QCOMPARE(f.console.Count(PlayDone), 4);
    QCOMPARE(f.console.Count(QStringLiteral("Wave Device Play Closed...")), 4);
    QCOMPARE(f.console.Count(TVoiceCaller::NotifyText), 12);
    QCOMPARE(f.console.Count(TVoiceCaller::PlayErrorText), 0);
    QVERIFY(
        f.console.lines.indexOf(TVoiceCaller::ConnectedText) < f.console.lines.indexOf(PlayOpen));
    QVERIFY(!f.caller().SendBusy());

    // Four plays of one second went down the line, after the pause that follows the answer.
    QTRY_VERIFY_WITH_TIMEOUT(f.sink.VoicedSeconds() >= 3.5, 5000);
    QVERIFY2(f.sink.VoicedSeconds() <= 6.0, qPrintable(QString::number(f.sink.VoicedSeconds())));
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
    QVERIFY(f.console.Count(TVoiceCaller::ClosedText) >= 1);
    QCOMPARE(f.console.Count(PlayOpen), 2);
    QVERIFY(!f.caller().SendBusy());
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    QCOMPARE(f.peer.Invites(), 1);
    QVERIFY2(f.sink.VoicedSeconds() < 2.5, qPrintable(QString::number(f.sink.VoicedSeconds())));
}

void tst_Voice::redialsThenGivesUp_data()
{
    QTest::addColumn<SipPeer::Behaviour>("behaviour");
    QTest::newRow("busy") << SipPeer::Behaviour::Busy;
    QTest::newRow("declined") << SipPeer::Behaviour::Decline;
    QTest::newRow("unanswered") << SipPeer::Behaviour::RingNoAnswer;
}

void tst_Voice::redialsThenGivesUp()
{
    QFETCH(SipPeer::Behaviour, behaviour);
    VoiceFixture f;
    f.noAnswerMs = 2000;
    QVERIFY(f.startPeer(behaviour, 2));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 0.5), 2));

    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Invites() == 1, 30000);
    QCOMPARE(f.channel.Count(), 1); // not given up after the first attempt
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 30000);
    QCOMPARE(f.peer.Invites(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000);
    QCOMPARE(f.peer.ExitCode(), 0); // each attempt ended as it should (a CANCEL when unanswered)
    QCOMPARE(f.console.Count(TVoiceCaller::ConnectedText), 0);
    QVERIFY(!f.caller().SendBusy());
    // Given up for good: no third call.
    QTest::qWait(1500);
    QCOMPARE(f.peer.Invites(), 2);
}

void tst_Voice::eachGroupPlaysItsOwnWave()
{
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 2));
    // The shorter message is the more urgent kind, so it is called first.
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("short.wav"), 0.6)), 1, 4);
    f.queue(QStringLiteral("200"), f.settings(f.wave(QStringLiteral("long.wav"), 1.4)), 2, 6);

    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 1, 60000);
    QTest::qWait(300); // the last packets of the first call
    const double first = f.sink.VoicedSeconds();
    f.sink.Reset();
    QTRY_COMPARE_WITH_TIMEOUT(f.channel.Count(), 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 15000);
    const double second = f.sink.VoicedSeconds();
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
    const qsizetype first = log.indexOf(QLatin1String("INVITE sip:101@"));
    const qsizetype second = log.indexOf(QLatin1String("INVITE sip:102@"));
    const qsizetype third = log.indexOf(QLatin1String("INVITE sip:103@"));
    QVERIFY(first >= 0);
    QVERIFY(first < second);
    QVERIFY(second < third);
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
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerThenBye, 1, 3000));
    const QString wave = f.dir.filePath(QStringLiteral("message.wav"));
    if (!content.isEmpty()) {
        QFile file(wave);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    f.queue(QStringLiteral("100"), f.settings(wave));

    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::ConnectedText) == 1, 30000);
    f.caller().tmrSendVoice->stop(); // no second call after the line closes
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::PlayErrorText) == 1, 10000);
    QVERIFY(f.caller().SendBusy()); // only completed plays end a call ...
    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(TVoiceCaller::ClosedText) == 1, 15000);
    QVERIFY(!f.caller().SendBusy()); // ... or the line closing, which leaves the job queued
    QCOMPARE(f.channel.Count(), 1);
    QCOMPARE(f.console.Count(PlayOpen), 0);
    QCOMPARE(f.sink.VoicedPackets(), 0);
}

void tst_Voice::clearNotificationsHangsUp()
{
    VoiceFixture f;
    QVERIFY(f.startPeer(SipPeer::Behaviour::AnswerWaitBye, 1));
    f.queue(QStringLiteral("100"), f.settings(f.wave(QStringLiteral("one.wav"), 1.0)));

    QTRY_VERIFY_WITH_TIMEOUT(f.console.Count(PlayOpen) == 1, 30000);
    f.channel.ClearOutbox();
    QCOMPARE(f.channel.Count(), 0);
    QCOMPARE(f.channel.Outbox().Count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000); // the BYE reached it
    QCOMPARE(f.peer.ExitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.caller().SendBusy(), 5000);
    QVERIFY(f.console.Count(TVoiceCaller::ClosedText) >= 1);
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
    f.channel.StopCaller();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(f.channel.Caller() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.Finished(), 10000); // hung up, not just dropped
    QCOMPARE(f.peer.ExitCode(), 0);
}

void tst_Voice::dialFailuresLeaveTheJobQueued_data()
{
    QTest::addColumn<QString>("modem");
    QTest::addColumn<QString>("configFolder"); // empty: a usable one
    QTest::addColumn<QString>("expected");
    QTest::newRow("no such line") << QStringLiteral("nosuch") << QString()
                                  << QStringLiteral(
                                         "No SIP line \"nosuch\" in the suite configuration");
    QTest::newRow("liblinphone cannot start")
        << QStringLiteral("test") << QStringLiteral("/dev/null/config")
        << QStringLiteral("Cannot start the SIP phone");
}

void tst_Voice::dialFailuresLeaveTheJobQueued()
{
    QFETCH(QString, modem);
    QFETCH(QString, configFolder);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("nimbrel.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Line:test]\nIdentity=sip:nbalarm@127.0.0.1:9\n");
    config.close();
    LineRecorder console;
    TVoiceChannel channel;
    TSipPhone::Options options;
    options.SuiteConfigFile = config.fileName();
    options.ConfigFolder
        = configFolder.isEmpty() ? dir.filePath(QStringLiteral("config")) : configFolder;
    options.DataFolder = dir.filePath(QStringLiteral("data"));
    options.BindAddress = QStringLiteral("127.0.0.1");
    channel.StartCaller(console, options);
    channel.Caller()->tmrSendVoice->setInterval(100);
    TVoiceRec settings;
    settings.Modem = modem;
    settings.WaveFile = dir.filePath(QStringLiteral("none.wav"));
    channel.QueueVoiceCall(1, 4, QStringLiteral("100"), settings, QStringLiteral("alarm"));

    QTRY_VERIFY_WITH_TIMEOUT(console.lines.filter(expected).size() >= 2, 10000); // every tick
    QCOMPARE(channel.Count(), 1);
    QVERIFY(!channel.Caller()->SendBusy());
}

QTEST_GUILESS_MAIN(tst_Voice)
#include "tst_voice.moc"
