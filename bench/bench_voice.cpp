// The voice channel calling a sipp peer on loopback: how long from the send tick that starts a
// call to the peer's answer (the connect event, media flowing). Each call is hung up (Clear
// Notifications) as soon as it is answered, so that the next one can start.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "notify/voice/TVoiceCaller.h"
#include "notify/voice/TVoiceChannel.h"
#include "support/ConsoleServicesStub.h"
#include "support/RtpSink.h"
#include "support/SipPeer.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

class ConnectWatch final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override
    {
        if (text == TVoiceCaller::ConnectedText)
            ++connects;
    }
    int connects = 0;
};

void BM_VoiceCallSetup(benchmark::State &state)
{
    BenchApplication();
    QTemporaryDir dir;
    RtpSink sink;
    SipPeer peer;
    if (!peer.Start(SipPeer::Behaviour::AnswerWaitBye, 100000, sink.Port())) {
        state.SkipWithError(peer.Error().toStdString().c_str());
        return;
    }
    QFile config(dir.filePath(QStringLiteral("nimbrel.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the suite configuration");
        return;
    }
    config.write(QStringLiteral("[Line:bench]\nIdentity=sip:nbalarm@127.0.0.1:%1\n")
                     .arg(peer.Port())
                     .toUtf8());
    config.close();

    ConnectWatch console;
    TVoiceChannel channel;
    TSipPhone::Options options;
    options.SuiteConfigFile = config.fileName();
    options.Folder = dir.filePath(QStringLiteral("linphone"));
    channel.StartCaller(console, options);
    TVoiceCaller &caller = *channel.Caller();
    caller.tmrSendVoice->stop();
    caller.tmrSendVoice->setInterval(0); // the tick comes as soon as the loop runs

    TVoiceRec settings;
    settings.Modem = QStringLiteral("bench");
    settings.DialAttemps = 1;
    settings.WaveFile = dir.filePath(QStringLiteral("none.wav"));
    double totalMs = 0;
    int seq = 1;
    for (auto _ : state) {
        const int target = console.connects + 1;
        channel.QueueVoiceCall(seq, 4, QStringLiteral("100"), settings, QStringLiteral("alarm"));
        ++seq;
        const auto start = std::chrono::steady_clock::now();
        caller.tmrSendVoice->start();
        const bool answered = PumpUntil([&] { return console.connects >= target; }, 10000, 1);
        totalMs
            += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
        caller.tmrSendVoice->stop();
        if (!answered) {
            state.SkipWithError("no answer within 10 s");
            break;
        }
        state.PauseTiming();
        channel.ClearOutbox(); // hang up
        PumpUntil([&] { return !caller.SendBusy(); }, 10000, 1);
        state.ResumeTiming();
    }
    if (state.iterations() > 0)
        BenchFigures::instance().set(
            "voice_call_setup_ms", totalMs / double(state.iterations()), "ms");
}

} // namespace

BENCHMARK(BM_VoiceCallSetup)->Iterations(20)->Unit(benchmark::kMillisecond);

NB_BENCHMARK_MAIN()
