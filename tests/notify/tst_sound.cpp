/*
 * Tests the sound channel that turns queued alarm sounds into playback, from the choice of wave
 * file per alarm kind through queue order and tick decisions to a real player. initTestCase writes
 * the shared WAV files once into a temporary directory; init builds a fresh settings record and
 * channel for every test, with the channel's audio timer stopped, so a sound starts only when a
 * test calls tmrAudioTimer itself. The channel keeps reading the same settings record, so a test
 * may edit it after construction. cleanup destroys the channel so that no pipeline outlives its
 * test.
 */
#include "NotifyTestSupport.h"
#include "model/TAlarmItem.h"
#include "notify/sound/TAudioPlayer.h"
#include "notify/sound/TSoundChannel.h"
#include "core/TSoundRec.h"
#include "support/MockClock.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

namespace {

// A mono 16-bit PCM WAV file of a sine tone (amplitude 0: silence), written byte by byte.
bool writeWav(const QString &path, int milliseconds, int amplitude = 8000)
{
    // 440 Hz at 8000 samples a second; for example, 250 ms gives 8000 * 250 / 1000 = 2000 samples,
    // which is 4000 data bytes at two bytes each.
    constexpr int frequency = 440;
    constexpr int rate = 8000;
    const int samples = rate * milliseconds / 1000;
    const quint32 dataBytes = quint32(samples) * 2;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data header (8) make 36, so a 250 ms tone gives 36 + 4000 = 4036.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // The fmt body is size 16, format 1 (PCM), one channel, the sample rate, a byte rate of rate *
    // 2 (16000), a block of 2 bytes and 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    // With amplitude 0 every sample is zero, and with 0 ms the loop writes nothing, leaving a
    // header that declares no data.
    for (int i = 0; i < samples; ++i)
        out << qint16(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    // Stream status is the only sign of a failed write, because the writes themselves return
    // nothing.
    return out.status() == QDataStream::Ok;
}

// Succeeds only if the whole array was written; an empty array writes 0 of 0 bytes and so still
// yields an empty file.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The sound channel over a real GStreamer pipeline with a silent sink that plays in real time.
// The sound tick is driven by hand (its timer stopped) so that each test decides when it runs.
class tst_Sound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void waveFileForKind_data();
    void waveFileForKind();
    void settingsTakeEffectAtOnce();
    void queueKeepsPriorityThenSequence();

    void tickDecides_data();
    void tickDecides();
    void stopSoundClosesAndTheNextSoundPlays();
    void soundRepeatsAfterCompletingUntilStopped();
    void moreUrgentSoundTakesOverRepeatingOne();
    void emptySoundRepeatsWithoutSpinning();

    void unplayableFileReportsAndEndsTheTick_data();
    void unplayableFileReportsAndEndsTheTick();
    void failedSoundClosesThePreviousOne();
    void mp3Plays();
    void unusableSinkFallsBackToSilence_data();
    void unusableSinkFallsBackToSilence();
    void audioTimerTicksEverySecond();
    void schedulerCycleToSound();
    void destroyedWhilePlaying();

private:
    QString wav(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".wav")); }
    // Queues one job and ticks once; with nothing playing and nothing else queued, that job must
    // start at the given priority.
    void startPlaying(int priority, const QString &file);

    // Holds every generated sound for the whole test case; the data functions write their files
    // here as well.
    QTemporaryDir m_dir;
    TSoundRec m_sounds;
    // Kept behind a pointer so init can rebuild it and destroyedWhilePlaying can destroy it
    // mid-sound.
    std::unique_ptr<TSoundChannel> m_channel;
};

void tst_Sound::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const char *name : { "highhigh", "high", "low", "roc", "nodata" })
        QVERIFY(writeWav(wav(QLatin1String(name)), 250));
    QVERIFY(writeWav(wav(QStringLiteral("short")), 200));
    QVERIFY(writeWav(wav(QStringLiteral("long")), 3000));
    QVERIFY(writeWav(wav(QStringLiteral("silence")), 200, 0));
}

void tst_Sound::init()
{
    // Resets the settings before the channel is built, so enable flags set by one test never reach
    // the next.
    m_sounds = TSoundRec();
    m_channel = std::make_unique<TSoundChannel>(m_sounds, TAudioPlayer::SilentSink);
    // With the timer stopped, ticks happen only where a test calls tmrAudioTimer.
    m_channel->AudioTimer().stop();
}

void tst_Sound::cleanup()
{
    m_channel.reset();
}

void tst_Sound::startPlaying(int priority, const QString &file)
{
    m_channel->QueueSound(1, priority, file);
    m_channel->tmrAudioTimer();
    QVERIFY(m_channel->IsPlaying());
    QCOMPARE(m_channel->PlayingPriority(), priority);
}

void tst_Sound::waveFileForKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("enabled"); // the kind's enable flag, where it has one
    QTest::addColumn<bool>("sounds");

    for (const TSoundRec::KindKeys &k : TSoundRec::kindKeys()) {
        QTest::addRow("%s on", k.enableKey) << k.kind << true << true;
        QTest::addRow("%s off", k.enableKey) << k.kind << false << false;
    }
    // Kinds outside the kind table never sound, even when every flag is on.
    QTest::newRow("data store connection never sounds")
        << int(AlarmKind::DataStore) << true << false;
    QTest::newRow("code 12") << 12 << true << false;
    QTest::newRow("code 255") << 255 << true << false;
    QTest::newRow("negative code") << -1 << true << false;
}

void tst_Sound::waveFileForKind()
{
    QFETCH(int, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, sounds);

    // Every kind gets a distinct file and the same flag, so a wrong mapping shows.
    for (const TSoundRec::KindKeys &k : TSoundRec::kindKeys()) {
        // Pointers to members pick each kind's enable flag and wave field; every kind gets
        // "/sounds/<kind>.wav", so a wrong mapping shows as a wrong number.
        m_sounds.*k.enable = enabled;
        m_sounds.*k.wave = QStringLiteral("/sounds/%1.wav").arg(k.kind);
    }
    QString file = QStringLiteral("untouched");
    // The file argument is written only when the kind sounds; "untouched" shows that it is left
    // alone otherwise.
    QCOMPARE(m_channel->WaveFileForKind(kind, file), sounds);
    QCOMPARE(
        file, sounds ? QStringLiteral("/sounds/%1.wav").arg(kind) : QStringLiteral("untouched"));
}

void tst_Sound::settingsTakeEffectAtOnce()
{
    QString file;
    // A freshly reset record leaves HighHigh silent.
    QVERIFY(!m_channel->WaveFileForKind(AlarmKind::HighHigh, file));
    m_sounds.HighHighEnable = true;
    m_sounds.HighHighWave = QStringLiteral("/missing/but/enabled.wav");
    QVERIFY(m_channel->WaveFileForKind(AlarmKind::HighHigh, file));
    QCOMPARE(file, m_sounds.HighHighWave);
    m_sounds.HighHighWave.clear(); // enabled with no file: still a sound to try
    QVERIFY(m_channel->WaveFileForKind(AlarmKind::HighHigh, file));
    QCOMPARE(file, QString());
}

void tst_Sound::queueKeepsPriorityThenSequence()
{
    // Each job's QueuedAt must equal this clock's time.
    MockClock clock;
    // Pairs of (seq, priority). A lower number comes first and ties keep sequence order: priority
    // 0 (seq 4), then 3 (seqs 2 and 5), then 6 (seqs 1 and 3) gives 4, 2, 5, 1, 3.
    const QList<QPair<int, int>> queued { { 1, 6 }, { 2, 3 }, { 3, 6 }, { 4, 0 }, { 5, 3 } };
    for (const auto &[seq, priority] : queued)
        m_channel->QueueSound(seq, priority, QStringLiteral("f%1").arg(seq));

    const std::vector<TAudioJobItem> jobs = m_channel->QueuedJobs();
    QList<int> order;
    for (const TAudioJobItem &job : jobs) {
        order << job.Seq;
        QCOMPARE(job.WaveFile, QStringLiteral("f%1").arg(job.Seq));
        QCOMPARE(job.QueuedAt, clock.currentDateTime());
    }
    QCOMPARE(order, (QList<int> { 4, 2, 5, 1, 3 }));
}

void tst_Sound::tickDecides_data()
{
    QTest::addColumn<int>("playing"); // kind of the sound already playing; -1: none
    QTest::addColumn<QList<int>>("queued"); // kinds queued before the tick, in queue order
    QTest::addColumn<int>("expected"); // kind whose sound plays after the tick
    QTest::addColumn<bool>("started"); // whether the tick started a new sound

    using K = QList<int>;
    // Kinds are queued as their own priority, and the lower number is the more urgent: a queued
    // job only takes over from a strictly lower number, and an equal or higher number is
    // discarded.
    QTest::newRow("HighHigh plays, High discarded") << 4 << K { 6 } << 4 << false;
    QTest::newRow("High plays, ROC takes over") << 6 << K { 3 } << 3 << true;
    QTest::newRow("Low plays, another Low discarded") << 7 << K { 7 } << 7 << false;
    QTest::newRow("nothing plays: NoData before HighHigh") << -1 << K { 2, 4 } << 2 << true;
    QTest::newRow("two groups queue the same sound") << -1 << K { 6, 6 } << 6 << true;
    // Of 3, 4 and 5 queued over a playing 6, only 3 starts and the other two are discarded in the
    // same tick.
    QTest::newRow("at most one sound starts per tick") << 6 << K { 3, 4, 5 } << 3 << true;
    QTest::newRow("NoApp is the most urgent") << 2 << K { 0, 1 } << 0 << true;
}

void tst_Sound::tickDecides()
{
    QFETCH(int, playing);
    QFETCH(QList<int>, queued);
    QFETCH(int, expected);
    QFETCH(bool, started);

    // Each kind plays its own file, so the file tells which job plays.
    const auto fileOf = [this](int kind) { return wav(QStringLiteral("k%1").arg(kind)); };
    // Files are made for the playing and expected kinds too; -1 stands for none and gets no file.
    for (int kind : queued + QList<int> { playing, expected })
        if (kind >= 0 && !QFile::exists(fileOf(kind)))
            QVERIFY(writeWav(fileOf(kind), 250));

    if (playing >= 0)
        startPlaying(playing, fileOf(playing));
    // The spies are attached after startPlaying, so the sound that was already playing is not
    // counted as a start.
    QSignalSpy starts(m_channel.get(), &TSoundChannel::soundStarted);
    QSignalSpy status(m_channel.get(), &TSoundChannel::statusLine);
    int seq = 10;
    for (int kind : queued)
        m_channel->QueueSound(seq++, kind, fileOf(kind));

    m_channel->tmrAudioTimer();

    // One tick always empties the queue: the best job plays or is dropped, and the rest are
    // dropped.
    QCOMPARE(m_channel->QueuedCount(), 0); // nothing kept for later
    QVERIFY(m_channel->IsPlaying());
    QCOMPARE(m_channel->PlayingPriority(), expected);
    QCOMPARE(m_channel->PlayingFile(), fileOf(expected));
    QCOMPARE(starts.count(), started ? 1 : 0);
    QCOMPARE(status.count(), 0);
}

void tst_Sound::stopSoundClosesAndTheNextSoundPlays()
{
    startPlaying(AlarmKind::HighHigh, wav(QStringLiteral("highhigh")));
    m_channel->QueueSound(2, AlarmKind::Average, wav(QStringLiteral("low")));

    m_channel->StopSound(); // the operator acknowledges
    QVERIFY(!m_channel->IsPlaying());
    QVERIFY(!m_channel->Player().IsOpen());
    QCOMPARE(m_channel->QueuedCount(), 1); // waiting jobs stay

    // Whatever its code, the next sound plays: the player is closed.
    m_channel->tmrAudioTimer();
    QVERIFY(m_channel->IsPlaying());
    QCOMPARE(m_channel->PlayingPriority(), int(AlarmKind::Average));

    m_channel->ClearOutbox(); // Clear Notifications stops the sound too
    QVERIFY(!m_channel->IsPlaying());
    m_channel->StopSound(); // and stopping twice is harmless
}

void tst_Sound::soundRepeatsAfterCompletingUntilStopped()
{
    // Completions come from the player itself, so the test sees each run to the end, repetitions
    // included.
    QSignalSpy completions(&m_channel->Player(), &TAudioPlayer::completed);
    QSignalSpy starts(m_channel.get(), &TSoundChannel::soundStarted);
    startPlaying(AlarmKind::Low, wav(QStringLiteral("short")));

    // A 200 ms sound that played to its end twice has been restarted from its beginning.
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() >= 2, 20000);
    QVERIFY(m_channel->IsPlaying());
    QCOMPARE(m_channel->PlayingFile(), wav(QStringLiteral("short")));
    QCOMPARE(starts.count(), 1); // repetitions are not new jobs

    m_channel->StopSound();
    // Counted after the stop, so any later completion would come from a pipeline left running.
    const int afterStop = int(completions.count());
    QTest::qWait(500); // longer than the sound: a live pipeline would complete again
    QCOMPARE(completions.count(), afterStop);
    QVERIFY(!m_channel->IsPlaying());
}

void tst_Sound::moreUrgentSoundTakesOverRepeatingOne()
{
    QSignalSpy completions(&m_channel->Player(), &TAudioPlayer::completed);
    startPlaying(AlarmKind::High, wav(QStringLiteral("short")));
    // Waits until High has completed once, so the takeover happens while it is repeating.
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() >= 1, 20000);

    m_channel->QueueSound(2, AlarmKind::ROC, wav(QStringLiteral("roc")));
    m_channel->tmrAudioTimer();
    QCOMPARE(m_channel->PlayingPriority(), int(AlarmKind::ROC));
    QCOMPARE(m_channel->PlayingFile(), wav(QStringLiteral("roc")));

    // ROC repeats in turn.
    const int before = int(completions.count());
    // Two more completions mean that ROC itself ran to its end and was restarted.
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() >= before + 2, 20000);
    QCOMPARE(m_channel->PlayingFile(), wav(QStringLiteral("roc")));
    QVERIFY(m_channel->IsPlaying());
}

void tst_Sound::emptySoundRepeatsWithoutSpinning()
{
    // A WAV file with no samples completes at once: repeated as fast as it completes, it would
    // keep the window thread busy.
    QVERIFY(writeWav(wav(QStringLiteral("blank")), 0));
    QSignalSpy completions(&m_channel->Player(), &TAudioPlayer::completed);
    QSignalSpy starts(m_channel.get(), &TSoundChannel::soundStarted);
    QSignalSpy status(m_channel.get(), &TSoundChannel::statusLine);
    QElapsedTimer elapsed;
    elapsed.start();
    startPlaying(AlarmKind::Low, wav(QStringLiteral("blank")));

    QTRY_VERIFY_WITH_TIMEOUT(completions.count() >= 3, 20000);
    // At most one completion per 200 ms plus one; after 1000 ms, for instance, six at most.
    QVERIFY2(completions.count() <= elapsed.elapsed() / 200 + 1, // a few a second at most
        qPrintable(QStringLiteral("%1 completions in %2 ms")
                       .arg(completions.count())
                       .arg(elapsed.elapsed())));
    QCOMPARE(status.count(), 0);

    // Between its repetitions the sound still counts as playing.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(m_channel->IsPlaying());
        // Each Text job meets the repeating blank sound and is discarded, never started.
        m_channel->QueueSound(10 + i, AlarmKind::Text, wav(QStringLiteral("low")));
        m_channel->tmrAudioTimer();
        // Leaves time for the blank sound to complete and restart between ticks.
        QTest::qWait(60);
    }
    QCOMPARE(starts.count(), 1);
    QCOMPARE(m_channel->PlayingFile(), wav(QStringLiteral("blank")));
}

void tst_Sound::unplayableFileReportsAndEndsTheTick_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // part of the message

    const QString dir = m_dir.path();
    QVERIFY(writeBytes(dir + QStringLiteral("/notes.wav"), "These are not samples.\n"));
    QByteArray noise(4096, '\0');
    // A fixed byte pattern, the same on every run.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) ^ (i >> 3));
    QVERIFY(writeBytes(dir + QStringLiteral("/noise.mp3"), noise));
    // A picture: the player plays audio only and must not take it for a sound.
    QVERIFY(writeBytes(dir + QStringLiteral("/picture.wav"),
        QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8Dw"
                               "HwAFBQIAX8jx0gAAAABJRU5ErkJggg==")));
    QVERIFY(writeBytes(dir + QStringLiteral("/empty.wav"), QByteArray()));

    // Only the missing file must be named in the message; the empty reason is contained in any
    // line.
    QTest::newRow("missing file") << dir + QStringLiteral("/nowhere.wav") << "nowhere.wav";
    QTest::newRow("empty name") << QString() << "";
    QTest::newRow("directory") << dir << "";
    QTest::newRow("text file") << dir + QStringLiteral("/notes.wav") << "";
    QTest::newRow("random bytes") << dir + QStringLiteral("/noise.mp3") << "";
    QTest::newRow("picture") << dir + QStringLiteral("/picture.wav") << "";
    QTest::newRow("empty file") << dir + QStringLiteral("/empty.wav") << "";
}

void tst_Sound::unplayableFileReportsAndEndsTheTick()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);

    QSignalSpy status(m_channel.get(), &TSoundChannel::statusLine);
    // The HighHigh job is the more urgent, so the tick tries the bad file first and the Low job
    // waits behind it.
    m_channel->QueueSound(1, AlarmKind::HighHigh, file);
    m_channel->QueueSound(2, AlarmKind::Low, wav(QStringLiteral("low")));

    m_channel->tmrAudioTimer();
    QCOMPARE(status.count(), 1);
    const QString line = status.at(0).at(0).toString();
    QVERIFY2(line.startsWith(QStringLiteral("Error playing Audio: ")), qPrintable(line));
    // The prefix alone is not enough: some detail must follow it.
    QVERIFY2(line.size() > QStringLiteral("Error playing Audio: ").size(), qPrintable(line));
    QVERIFY2(line.contains(reason), qPrintable(line));
    QVERIFY(!m_channel->IsPlaying());
    // The failed job is gone; the one behind it waits for the next tick, and plays then.
    QCOMPARE(m_channel->QueuedCount(), 1);
    m_channel->tmrAudioTimer();
    QVERIFY(m_channel->IsPlaying());
    QCOMPARE(m_channel->PlayingPriority(), int(AlarmKind::Low));
    // The second tick succeeds and adds no status line.
    QCOMPARE(status.count(), 1);
}

void tst_Sound::failedSoundClosesThePreviousOne()
{
    startPlaying(AlarmKind::High, wav(QStringLiteral("high")));
    QSignalSpy status(m_channel.get(), &TSoundChannel::statusLine);
    // NoData outranks the playing High, so its failure leaves nothing playing and the High sound
    // is closed rather than resumed.
    m_channel->QueueSound(2, AlarmKind::NoData, m_dir.filePath(QStringLiteral("gone.wav")));
    m_channel->tmrAudioTimer();
    QCOMPARE(status.count(), 1);
    QVERIFY(!m_channel->IsPlaying());
    QVERIFY(!m_channel->Player().IsOpen());
}

void tst_Sound::mp3Plays()
{
    // Encode a short tone with GStreamer's own tools, where the encoder is installed.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launcher.isEmpty())
        QSKIP("gst-launch-1.0 (gstreamer1.0-tools) is not installed: no way to make an mp3");
    const QString mp3 = m_dir.filePath(QStringLiteral("tone.mp3"));
    QProcess encode;
    // Twelve buffers of the test source are converted and encoded to mp3 in the temporary
    // directory.
    encode.start(launcher,
        { QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=12"),
            QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
            QStringLiteral("lamemp3enc"), QStringLiteral("!"), QStringLiteral("filesink"),
            QStringLiteral("location=") + mp3 });
    QVERIFY(encode.waitForFinished(30000));
    // A nonzero exit or an empty file means the encoder is not installed, so the test is skipped
    // rather than failed.
    if (encode.exitCode() != 0 || QFileInfo(mp3).size() == 0)
        QSKIP("the mp3 encoder (lamemp3enc, gstreamer1.0-plugins-good) is not available");

    QSignalSpy completions(&m_channel->Player(), &TAudioPlayer::completed);
    QSignalSpy status(m_channel.get(), &TSoundChannel::statusLine);
    startPlaying(AlarmKind::Text, mp3);
    // Two completions show the mp3 decoded to its end and restarted.
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() >= 2, 20000);
    QCOMPARE(status.count(), 0);
    QVERIFY(m_channel->IsPlaying());
}

void tst_Sound::unusableSinkFallsBackToSilence_data()
{
    QTest::addColumn<QString>("sink");
    QTest::newRow("no such element") << QStringLiteral("nbnosuchaudiosink");
    QTest::newRow("device that is not there")
        << QStringLiteral("osssink device=/nonexistent/nb-dsp");
    QTest::newRow("broken description") << QStringLiteral("! !");
    // The workstation's own output, or silence where it has none (this one plays silence).
    QTest::newRow("default output") << QString();
}

void tst_Sound::unusableSinkFallsBackToSilence()
{
    QFETCH(QString, sink);
    // The player is built straight from a sink description; Open and Play must still succeed when
    // that sink cannot be used.
    TAudioPlayer player(sink);
    QSignalSpy completions(&player, &TAudioPlayer::completed);
    QString error;
    QVERIFY2(player.Open(wav(QStringLiteral("silence")), error), qPrintable(error));
    QVERIFY2(player.Play(error), qPrintable(error));
    QVERIFY(player.IsPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() == 1, 20000);
    QVERIFY(!player.IsPlaying()); // stopped at its end until restarted
    QVERIFY(player.IsOpen());
    // Restart plays the open file again from its beginning.
    QVERIFY2(player.Restart(error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(completions.count() == 2, 20000);
}

void tst_Sound::audioTimerTicksEverySecond()
{
    QCOMPARE(m_channel->AudioTimer().interval(), 1000);
    QCOMPARE(m_channel->AudioTimer().objectName(), QStringLiteral("tmrAudio"));
    // A second channel whose timer keeps running: its own tick, within a second or so, must start
    // the queued sound.
    TSoundChannel running(m_sounds, TAudioPlayer::SilentSink);
    QVERIFY(running.AudioTimer().isActive());
    running.QueueSound(1, AlarmKind::NoData, wav(QStringLiteral("nodata")));
    QTRY_VERIFY_WITH_TIMEOUT(running.IsPlaying(), 10000);
    QCOMPARE(running.QueuedCount(), 0);
}

void tst_Sound::schedulerCycleToSound()
{
    // The real scheduler over this channel: two sounding groups queue every sounding alarm
    // twice; one tick plays the most urgent, the rest is dropped.
    SchedulerFixture f;
    // The channel reads f.settings.Sounds, so the enables set below still apply after
    // construction.
    TSoundChannel channel(f.settings.Sounds, TAudioPlayer::SilentSink);
    channel.AudioTimer().stop();
    f.scheduler.SetSoundQueue(&channel);
    f.settings.Sounds.HighHighEnable = true;
    f.settings.Sounds.HighHighWave = wav(QStringLiteral("highhigh"));
    f.settings.Sounds.NoDataEnable = true;
    f.settings.Sounds.NoDataWave = wav(QStringLiteral("nodata"));
    f.group(QStringLiteral("1"))->EnableSound = true;
    f.group(QStringLiteral("2"))->EnableSound = true;
    f.alarm(AlarmKind::HighHigh, QStringLiteral("ST1.LEVEL HighHigh"));
    f.alarm(AlarmKind::DataStore, QStringLiteral("Data store SQL1 connection failed"));
    f.alarm(AlarmKind::High, QStringLiteral("ST1.FLOW High")); // no sound enabled for High
    f.alarm(AlarmKind::NoData, QStringLiteral("ST2 NoData"));

    f.cycle();
    const std::vector<TAudioJobItem> jobs = channel.QueuedJobs();
    // Two sounding groups times two sounding alarms (HighHigh and NoData) make 4 jobs; the data
    // store alarm never sounds and High has no sound enabled.
    QCOMPARE(jobs.size(), size_t(4));
    // Index 0 and index 2 are the first of each pair: NoData (seq 3) sorts ahead of HighHigh (seq
    // 1) although it was queued later, because priority comes before sequence.
    QCOMPARE(jobs[0].Priority, int(AlarmKind::NoData));
    QCOMPARE(jobs[0].Seq, 3);
    QCOMPARE(jobs[0].QueuedAt, f.clock.currentDateTime());
    QCOMPARE(jobs[2].Priority, int(AlarmKind::HighHigh));
    QCOMPARE(jobs[2].Seq, 1);
    QCOMPARE(f.console.valuesOf(QStringLiteral("$LASTWAVE")).size(), 2);

    QSignalSpy starts(&channel, &TSoundChannel::soundStarted);
    // One tick starts NoData and discards the other three jobs.
    channel.tmrAudioTimer();
    QCOMPARE(starts.count(), 1);
    QCOMPARE(channel.PlayingFile(), wav(QStringLiteral("nodata")));
    QCOMPARE(channel.QueuedCount(), 0);

    // Clearing through the scheduler reaches the channel and stops its sound.
    f.scheduler.ClearNotifications();
    QVERIFY(!channel.IsPlaying());
}

void tst_Sound::destroyedWhilePlaying()
{
    // The 3-second file is still playing when the channel is destroyed.
    startPlaying(AlarmKind::High, wav(QStringLiteral("long")));
    m_channel->QueueSound(2, AlarmKind::Low, wav(QStringLiteral("low")));
    m_channel.reset(); // stops the pipeline and frees the waiting job
    QTest::qWait(100); // wake-ups posted by the old pipeline find nobody
}

QTEST_GUILESS_MAIN(tst_Sound)
#include "tst_sound.moc"
