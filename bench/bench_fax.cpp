// One page of alarm text faxed through the channel: efax and the class 1 modem of
// tools/nbfaxmodem on a pseudo-terminal, whose audio runs in real time, so the figure is what a
// real line at 14,400 bit/s would take. Beside it the estimate of the least a call can take: the
// T.30 handshake plus the page's bits at the line rate.
//
// And the copy each number of a job gets (the header line on every page) of a burst's 60-page
// document: its time per page and how far it raises the process's peak resident memory, which
// stays near one page image (about 3.7 MB) however many pages the document has.

#include "BenchFigures.h"
#include "BenchLoop.h"
#include "ProcessMemory.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/fax/TFaxImage.h"
#include "notify/fax/TFaxModem.h"
#include "notify/fax/TFaxPreparer.h"
#include "notify/fax/TFaxSender.h"
#include "support/ConsoleServicesStub.h"
#include "support/FaxModemProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

constexpr double LineRate = 14400; // bit/s
// The T.30 exchange around one page, from the called side's answer tone to the disconnect:
// answer tone (3 s), DIS (1.4 s), DCS (1.2 s), training check (1.6 s), CFR (1.1 s), the page's
// modem training (1.4 s), EOP, MCF and DCN (3.3 s).
constexpr double HandshakeSeconds = 3.0 + 1.4 + 1.2 + 1.6 + 1.1 + 1.4 + 3.3;

// A cycle's alarms: five lines. Text rows dominate the page's size (a blank row is a few bits, a
// row through a line of text a few hundred), so a fuller page takes longer at the same rate.
QStringList alarmPage()
{
    QStringList lines;
    for (int i = 1; i <= 5; ++i)
        lines.append(QStringLiteral(
            "[03/05/2024 12:00:%1] ST%2.WL HighHigh 12.50 ft  Station %2 water level")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .arg(i));
    return lines;
}

void BM_FaxPage(benchmark::State &state)
{
    FaxModemProcess modem;
    if (!modem.start()) {
        state.SkipWithError("nbfaxmodem did not start");
        return;
    }
    QTemporaryDir work;
    QString error;
    const QStringList lines = alarmPage();
    ConsoleServicesStub console;
    TFaxChannel channel;
    channel.StartSender(console);
    TFaxSender &sender = *channel.Sender();
    sender.tmrSendFax->stop();
    sender.Modem().SetConfigPath(modem.writeSuiteConfig(QStringLiteral("bench-fax")));
    sender.Modem().SetLogFolder(work.filePath(QStringLiteral("FAX")));
    TFaxRec settings;
    settings.Modem = QStringLiteral("bench-fax");
    settings.Class = 1;
    settings.Phone = { QStringLiteral("100") };

    double seconds = 0;
    int seq = 1;
    for (auto _ : state) {
        const QString document = TFaxDocument::Make(lines, &error, work.path());
        // The page as efax gets it, for the estimate.
        const QString copy = work.filePath(QStringLiteral("copy.tif"));
        TFaxPreparer::Prepare(document, copy, settings, QDateTime::currentDateTime());
        const double pageBits = 8.0 * double(QFileInfo(copy).size());
        BenchFigures::instance().set(
            "fax_page_floor_seconds", HandshakeSeconds + pageBits / LineRate, "s");

        channel.QueueFax(seq++, 10, document, settings);
        QElapsedTimer timer;
        timer.start();
        sender.tmrSendFaxTimer();
        PumpUntil([&] { return !sender.SendBusy(); }, 120000, 20);
        seconds += double(timer.elapsed()) / 1000.0;
        if (!modem.calls().last().contains(QLatin1String("received"))) {
            state.SkipWithError("the page was not received");
            break;
        }
    }
    if (state.iterations() > 0)
        BenchFigures::instance().set("fax_page_seconds", seconds / double(state.iterations()), "s");
}

// Sets the peak resident memory (VmHWM) back to the present resident memory.
bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void BM_FaxCopy(benchmark::State &state)
{
    constexpr int Pages = 60;
    QTemporaryDir work;
    QStringList lines;
    for (int i = 0; i < Pages * TFaxImage::LinesPerPage(); ++i)
        lines
            << QStringLiteral("[03/05/2024 12:00:00] ST%1.WL HighHigh 12.50 ft  Station %1").arg(i);
    QString error;
    const QString document = TFaxDocument::Make(lines, &error, work.path());
    if (!error.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TFaxRec settings;
    settings.FaxHeader = QStringLiteral("$F $D $T page $P of $N");
    const QString copy = work.filePath(QStringLiteral("copy.tif"));

    double seconds = 0;
    long peakGrowthKb = -1;
    for (auto _ : state) {
        malloc_trim(0);
        const bool peakReset = resetPeakResident();
        const long before = ProcessMemory::StatusKiB("VmRSS");
        QElapsedTimer timer;
        timer.start();
        if (!TFaxPreparer::Prepare(
                document, copy, settings, QDateTime::currentDateTime(), &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        seconds += double(timer.elapsed()) / 1000.0;
        if (peakReset)
            peakGrowthKb = qMax(peakGrowthKb, ProcessMemory::StatusKiB("VmHWM") - before);
    }
    BenchFigures::instance().set(
        "fax_copy_page_ms", 1000.0 * seconds / double(state.iterations()) / Pages, "ms");
    if (peakGrowthKb >= 0)
        BenchFigures::instance().set(
            "fax_copy_60_pages_peak_growth_mb", double(peakGrowthKb) / 1024.0, "MB");
}

} // namespace

BENCHMARK(BM_FaxCopy)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxPage)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the page is drawn with QPainter
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BenchFigures::instance().print();
    return 0;
}
