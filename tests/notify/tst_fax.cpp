// The fax channel's send runs through real efax and the class 1 modem of tools/nbfaxmodem on a
// pseudo-terminal; the header tags and the dial strings as tables. Where the test is about what
// happens before the call (the page copy, a modem that cannot be used), a stand-in for efax
// keeps what it was given and reports success at once.

#include "core/TConsoleServices.h"
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/TFaxDocument.h"
#include "notify/fax/TFaxHeader.h"
#include "notify/fax/TFaxImage.h"
#include "notify/fax/TFaxModem.h"
#include "notify/fax/TFaxSender.h"
#include "support/ConsoleServicesStub.h"
#include "support/FaxModemProcess.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

constexpr int Detail_Med = 1;
constexpr int Detail_High = 2;
// One page through the emulator takes about 20 s; a loaded machine may need more.
constexpr int TransmissionMs = 90000;

const QString ModemName = QStringLiteral("test-fax");

class RecordingConsole final : public ConsoleServicesStub
{
public:
    void AddStatusLine(const QString &text) override
    {
        lines.append(text);
        if (onLine)
            onLine(text);
    }
    QStringList linesStarting(const QString &start) const
    {
        QStringList found;
        for (const QString &line : lines)
            if (line.startsWith(start))
                found.append(line);
        return found;
    }

    QStringList lines;
    std::function<void(const QString &)> onLine;
};

// A fax channel whose sender works through the modems of suiteConfig; the send timer is left to
// the test (sendNow).
struct FaxFixture
{
    explicit FaxFixture(const QString &suiteConfig, int detail)
    {
        console.Detail = detail;
        channel.StartSender(console);
        sender().tmrSendFax->stop();
        sender().Modem().SetConfigPath(suiteConfig);
        sender().Modem().SetLogFolder(logs.filePath(QStringLiteral("FAX")));
    }
    // Through one emulated modem.
    explicit FaxFixture(FaxModemProcess &modem, int detail)
        : FaxFixture(modem.writeSuiteConfig(ModemName), detail)
    { }

    TFaxSender &sender() { return *channel.Sender(); }
    void sendNow() { sender().tmrSendFaxTimer(); }
    QString logFile(const QString &name) const
    {
        return logs.filePath(QStringLiteral("FAX/") + name);
    }

    RecordingConsole console;
    QTemporaryDir logs;
    TFaxChannel channel;
};

// Stands in for efax: keeps a copy of the page file it is given as sent-<number>.tif, appends the
// number to "calls" and reports success. Its modem ModemName is a plain file, which opens as a
// device does.
struct FakeEfax
{
    QTemporaryDir dir;

    FakeEfax()
    {
        QFile script(program());
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprev=\nfor a; do\n  [ \"$prev\" = -t ] && number=\"$a\"\n"
                     "  prev=\"$a\"\ndone\n"
                     "cp \"$prev\" \""
            + QFile::encodeName(dir.path()) + "/sent-$number.tif\" && echo \"$number\" >> \""
            + QFile::encodeName(callsFile()) + "\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile device(dir.filePath(QStringLiteral("tty")));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QString program() const { return dir.filePath(QStringLiteral("efax")); }
    QString callsFile() const { return dir.filePath(QStringLiteral("calls")); }
    QString sent(const QString &number) const
    {
        return dir.filePath(QStringLiteral("sent-%1.tif").arg(number));
    }
    QStringList calls() const
    {
        QFile file(callsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A suite configuration naming ModemName and the modems of more.
    QString writeSuiteConfig(const QString &more = {}) const
    {
        const QString path = dir.filePath(QStringLiteral("nimbrel.conf"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("[Modem:%1]\nDevice=%2\n%3")
                           .arg(ModemName, dir.filePath(QStringLiteral("tty")), more)
                           .toUtf8());
        return path;
    }
};

TFaxRec settingsFor(const QStringList &numbers)
{
    TFaxRec settings;
    settings.Modem = ModemName;
    settings.Class = 1;
    settings.Phone = numbers;
    settings.RetryWait = 1;
    return settings;
}

QString makeDocument(const QTemporaryDir &dir, const QStringList &lines)
{
    QString error;
    const QString file = TFaxDocument::Make(lines, &error, dir.path());
    return error.isEmpty() ? file : QString();
}

bool hasBlack(const QImage &page, int top, int bottom)
{
    for (int y = top; y < bottom; ++y) {
        const uchar *row = page.constScanLine(y);
        for (int x = 0; x < page.width(); ++x)
            if (row[x] < 128)
                return true;
    }
    return false;
}

// Rows where black and white differ (any grey below the middle counts as black).
int differingInk(const QImage &a, const QImage &b)
{
    int rows = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            if ((p[x] < 128) != (q[x] < 128)) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

int differingRows(const QImage &a, const QImage &b, int top)
{
    int rows = 0;
    for (int y = top; y < a.height(); ++y)
        if (memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())) != 0)
            ++rows;
    return rows;
}

} // namespace

class TestFax final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        pinTestLocale();
        if (!QFile::exists(FaxModemProcess::program()))
            QSKIP("nbfaxmodem is not built");
    }

    void expandHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default header") << "Fax sent by $I $D $T"
                                        << "Fax sent by  03/05/2024 12:00:09";
        QTest::newRow("either case") << "$d $t $f $p $n"
                                     << "03/05/2024 12:00:09 Station 2 3";
        QTest::newRow("sender and pages") << "$F page $P of $N"
                                          << "Station page 2 of 3";
        QTest::newRow("dollar sign") << "cost $$5"
                                     << "cost $5";
        QTest::newRow("texts never set") << "[$I][$R][$S][$i]"
                                         << "[][][][]";
        QTest::newRow("unknown tags vanish") << "a$Xb$7c$ d"
                                             << "abcd";
        QTest::newRow("dollar at the end") << "end$"
                                           << "end";
        QTest::newRow("no tags") << "plain text"
                                 << "plain text";
        QTest::newRow("template cut to 255")
            << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
        QTest::newRow("expansion cut to 255")
            << QString("$F").repeated(100) << QString("Station").repeated(100).left(255);
    }

    void expandHeader()
    {
        QFETCH(QString, header);
        QFETCH(QString, expected);
        const TFaxHeader::Values values { QDateTime(QDate(2024, 3, 5), QTime(12, 0, 9)),
            QStringLiteral("Station"), 2, 3 };
        QCOMPARE(TFaxHeader::Expand(header, values), expected);
    }

    void dialString_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << ""
                               << "5551234"
                               << "5551234";
        QTest::newRow("prefix first") << "9,"
                                      << "5551234"
                                      << "9,5551234";
        QTest::newRow("blanks dashes brackets") << ""
                                                << " (02) 555-12 34 "
                                                << "025551234";
        QTest::newRow("commas are pauses") << ""
                                           << "0,,123"
                                           << "0,,123";
        QTest::newRow("keys and plus") << ""
                                       << "+49*31#"
                                       << "+49*31#";
        QTest::newRow("letters dropped") << ""
                                         << "1-800-FAX;H0"
                                         << "18000";
        QTest::newRow("letters only") << ""
                                      << "fax office"
                                      << "";
        QTest::newRow("pauses only") << ","
                                     << ",,"
                                     << "";
    }

    void dialString()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, number);
        QFETCH(QString, expected);
        QCOMPARE(TFaxModem::DialString(prefix, number), expected);
    }

    void classOptions()
    {
        QCOMPARE(TFaxModem::ClassOptions(0), QStringList());
        QCOMPARE(TFaxModem::ClassOptions(1), QStringList { "-o1" });
        QCOMPARE(TFaxModem::ClassOptions(2), QStringList { "-o2" });
        QCOMPARE(TFaxModem::ClassOptions(3), QStringList { "-o0" });
    }

    // No run starts: the job stays queued untouched for the next tick, and nothing is shown.
    void jobWaits_data()
    {
        QTest::addColumn<QString>("modem");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("no modem") << "" << QStringList { "111" };
        QTest::newRow("no number") << ModemName << QStringList { "", "  " };
    }

    void jobWaits()
    {
        QFETCH(QString, modem);
        QFETCH(QStringList, numbers);
        FaxModemProcess emulator;
        QVERIFY(emulator.start());
        FaxFixture fx(emulator, Detail_Med);
        TFaxRec settings = settingsFor(numbers);
        settings.Modem = modem;
        fx.channel.QueueFax(1, 10, QStringLiteral("/nonexistent/doc.tif"), settings);
        for (int tick = 0; tick < 2; ++tick) {
            fx.sendNow();
            QTRY_VERIFY(!fx.sender().SendBusy());
        }
        QTest::qWait(300);
        QCOMPARE(fx.channel.Count(), 1);
        QCOMPARE(fx.channel.Outbox().rowCount(), 1);
        QCOMPARE(fx.channel.Jobs().front().NumberIndex, 0);
        QVERIFY(!fx.channel.CurrentJob());
        QVERIFY(emulator.calls().isEmpty());
        QVERIFY(fx.console.lines.isEmpty());
    }

    // Two groups' jobs share one document: the first to "111", a blank line and "222", the
    // second to "333". Three transmissions in list order; the document goes after the second
    // job; each received page is the sent page with its header line.
    void sendRun()
    {
        MockClock clock(QDateTime(QDate(2024, 3, 5), QTime(12, 0, 9)));
        FaxModemProcess emulator;
        QVERIFY(emulator.start());
        FaxFixture fx(emulator, Detail_High);
        QTemporaryDir docs;
        const QString document
            = makeDocument(docs, { "ALARM Station 1 Sensor 2 value 12.5", "second line" });
        QVERIFY(!document.isEmpty());

        TFaxRec first = settingsFor({ "111", "", "222" });
        first.FaxHeader = QStringLiteral("$F $D $T page $P of $N");
        TFaxRec second = settingsFor({ "333" });
        fx.channel.QueueFax(7, 10, document, first);
        fx.channel.QueueFax(8, 10, document, second);
        QMap<QString, bool> documentAt; // started line of each job -> the document existed
        fx.console.onLine = [&](const QString &line) {
            if (line.startsWith("Transmit started"))
                documentAt.insert(line.section(';', 0, 0), QFile::exists(document));
        };

        fx.sendNow();
        QVERIFY(fx.sender().SendBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), 4 * TransmissionMs);

        const QStringList calls = emulator.calls();
        QCOMPARE(calls.size(), 3);
        QVERIFY2(calls[0].startsWith("call 111: received"), qPrintable(calls[0]));
        QVERIFY2(calls[1].startsWith("call 222: received"), qPrintable(calls[1]));
        QVERIFY2(calls[2].startsWith("call 333: received"), qPrintable(calls[2]));

        const QString queued = SuiteLocale::current().shortDateLongTime(clock.currentDateTime());
        const QString job7 = QStringLiteral("Seq = 7; Priority = 10; Fax = %1; Scheduled Time = %2")
                                 .arg(document, queued);
        const QString job8 = QStringLiteral("Seq = 8; Priority = 10; Fax = %1; Scheduled Time = %2")
                                 .arg(document, queued);
        QCOMPARE(fx.console.lines,
            QStringList({ "Transmit started. " + job7, "Transmit finished successfully. " + job7,
                "Transmit started. " + job7, "Transmit finished successfully. " + job7,
                "Transmit started. " + job8, "Transmit finished successfully. " + job8 }));
        QCOMPARE(documentAt.value("Transmit started. Seq = 8"), true);
        QVERIFY(!QFile::exists(document));
        QCOMPARE(fx.channel.Count(), 0);
        QCOMPARE(fx.channel.Outbox().rowCount(), 0);

        // The page arrives as drawn: the header band holds the expanded line, the rest is the
        // document's page pixel for pixel.
        QString error;
        const QList<QImage> sent = TFaxImage::ReadPages(TFaxDocument::Make(
            { "ALARM Station 1 Sensor 2 value 12.5", "second line" }, &error, docs.path()));
        const QList<QImage> received = TFaxImage::ReadPages(emulator.receivedFiles().first());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].size(), sent[0].size());
        QVERIFY(!hasBlack(sent[0], 0, TFaxHeader::BandBottom));
        QVERIFY(hasBlack(received[0], TFaxHeader::BandTop, TFaxHeader::BandBottom));
        QCOMPARE(differingRows(received[0], sent[0], TFaxHeader::BandBottom), 0);
        QImage expected = sent[0];
        TFaxHeader::Draw(expected,
            TFaxHeader::Expand(first.FaxHeader, { clock.currentDateTime(), first.StationID, 1, 1 }),
            TFaxHeader::Font(first));
        QCOMPARE(differingRows(received[0], expected, 0), 0);

        QFile history(fx.logFile(TFaxModem::HistoryFileName));
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QList<QByteArray> records = history.readAll().trimmed().split('\n');
        QCOMPARE(records.size(), 3);
        for (const QByteArray &record : records)
            QVERIFY2(record.endsWith("\tsent"), record.constData());
        QFile log(fx.logFile(TFaxModem::LogFileName));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("efax"));
    }

    // A busy number is dialled DialAttemps times, then reported failed at detail Med; the job
    // goes on to its next number, whose success is not shown at Med.
    void busyNumberAtMed()
    {
        FaxModemProcess emulator({ "--busy", "555" });
        QVERIFY(emulator.start());
        FaxFixture fx(emulator, Detail_Med);
        QTemporaryDir docs;
        const QString document = makeDocument(docs, { "ALARM busy test" });
        TFaxRec settings = settingsFor({ "555", "666" });
        settings.DialAttemps = 2;
        fx.channel.QueueFax(3, 20, document, settings);

        fx.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), 2 * TransmissionMs);
        const QStringList calls = emulator.calls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0], "call 555: busy");
        QCOMPARE(calls[1], "call 555: busy");
        QVERIFY2(calls[2].startsWith("call 666: received"), qPrintable(calls[2]));
        QCOMPARE(fx.console.lines.size(), 1);
        QVERIFY2(fx.console.lines[0].startsWith("Transmit failed. Seq = 3; Priority = 20; Fax = "),
            qPrintable(fx.console.lines[0]));
        QCOMPARE(fx.channel.Count(), 0);
    }

    // Clear Notifications while a page is on its way: the outbox empties, the run is cancelled,
    // and what the modem reports afterwards finds no job.
    void clearDuringTransmission()
    {
        FaxModemProcess emulator;
        QVERIFY(emulator.start());
        FaxFixture fx(emulator, Detail_High);
        QTemporaryDir docs;
        const QString document = makeDocument(docs, { "ALARM clear test" });
        fx.channel.QueueFax(1, 10, document, settingsFor({ "777", "778" }));

        fx.sendNow();
        QTRY_COMPARE_WITH_TIMEOUT(fx.console.lines.size(), 1, 10000);
        QTest::qWait(4000); // dialled and in the handshake
        fx.channel.ClearOutbox();
        QCOMPARE(fx.channel.Count(), 0);
        QCOMPARE(fx.channel.Outbox().rowCount(), 0);
        QVERIFY(!fx.channel.CurrentJob());
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), 10000);
        QTest::qWait(500);
        QCOMPARE(fx.console.lines.size(), 1); // only the first "Transmit started"
        QVERIFY(emulator.receivedFiles().isEmpty());
        QVERIFY(!QFile::exists(document));
    }

    // A modem that cannot be used shows "Fax: <reason>" at every detail level on each try; after
    // the job's DialAttemps tries the job fails and the job behind it goes out.
    void unusableModemFails_data()
    {
        QTest::addColumn<QString>("moreModems");
        QTest::addColumn<QString>("reason");
        QTest::newRow("modem name not configured") << ""
                                                   << "No fax modem named \"ghost\"";
        QTest::newRow("device path that does not exist")
            << "[Modem:ghost]\nDevice=/nonexistent/ttyUSB9\n"
            << "Cannot open /nonexistent/ttyUSB9: No such file or directory";
    }
    void unusableModemFails()
    {
        QFETCH(QString, moreModems);
        QFETCH(QString, reason);
        FakeEfax efax;
        FaxFixture fx(efax.writeSuiteConfig(moreModems), 0);
        fx.sender().Modem().SetProgram(efax.program());
        QTemporaryDir docs;
        const QString document = makeDocument(docs, { "ALARM unusable modem" });
        TFaxRec ghost = settingsFor({ "111" });
        ghost.Modem = QStringLiteral("ghost");
        ghost.DialAttemps = 2;
        fx.channel.QueueFax(1, 5, document, ghost);
        fx.channel.QueueFax(2, 10, document, settingsFor({ "222" }));
        const QString failed = QStringLiteral("Fax: ") + reason;

        fx.sendNow();
        QTRY_COMPARE(fx.console.lines, QStringList { failed });
        QVERIFY(!fx.sender().SendBusy());
        QCOMPARE(fx.channel.Count(), 2);

        fx.sendNow(); // the second try is the last
        QTRY_COMPARE(fx.console.lines.size(), 3);
        QCOMPARE(fx.console.lines[1], failed);
        QVERIFY2(fx.console.lines[2].startsWith(
                     "Transmit failed. Seq = 1; Priority = 5; Fax = " + document + "; "),
            qPrintable(fx.console.lines[2]));
        QCOMPARE(fx.channel.Count(), 1);
        QVERIFY(QFile::exists(document)); // the other job still names it

        fx.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(fx.channel.Count() == 0 && !fx.sender().SendBusy(), 30000);
        QCOMPARE(efax.calls(), QStringList { "222" });
        QCOMPARE(fx.console.lines.size(), 3); // a success is not shown at detail Low
        QVERIFY(!QFile::exists(document));
    }

    // A document that could not be made or is not a fax image: its copy fails, so each number's
    // transmission fails without a call, shown at every detail level, and the job leaves.
    void unusableDocumentFails_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing document") << QByteArray();
        QTest::newRow("not a fax image") << QByteArray("ALARM text, not an image\r\n");
    }
    void unusableDocumentFails()
    {
        QFETCH(QByteArray, content);
        FakeEfax efax;
        FaxFixture fx(efax.writeSuiteConfig(), 0);
        fx.sender().Modem().SetProgram(efax.program());
        QTemporaryDir docs;
        const QString document = docs.filePath(QStringLiteral("APF000001.tif"));
        if (!content.isEmpty()) {
            QFile file(document);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        fx.channel.QueueFax(4, 10, document, settingsFor({ "111", "222" }));

        fx.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(fx.channel.Count() == 0 && !fx.sender().SendBusy(), 10000);
        QCOMPARE(fx.console.lines.size(), 2);
        for (const QString &line : std::as_const(fx.console.lines))
            QVERIFY2(line.startsWith("Transmit failed. Seq = 4;"), qPrintable(line));
        QVERIFY(efax.calls().isEmpty());
    }

    // A burst's many-page document: each number's copy is made away from the window thread, whose
    // event loop keeps turning meanwhile, and it is pixel for pixel what drawing the header on
    // each whole page and taking efax's rows off the top gives. Clear Notifications while a copy
    // is being made ends the run before any call.
    void manyPagesCopiedOffTheWindowThread()
    {
        MockClock clock(QDateTime(QDate(2024, 3, 5), QTime(12, 0, 9)));
        FakeEfax efax;
        FaxFixture fx(efax.writeSuiteConfig(), Detail_High);
        fx.sender().Modem().SetProgram(efax.program());
        QTemporaryDir docs;
        constexpr int Pages = 60;
        QStringList lines;
        for (int i = 0; i < Pages * TFaxImage::LinesPerPage(); ++i)
            lines << QStringLiteral("[03/05/2024 12:00:00] ST%1.WL HighHigh %2 ft").arg(i).arg(i);
        const QString document = makeDocument(docs, lines);
        QVERIFY(!document.isEmpty());
        const QString original = docs.filePath(QStringLiteral("original.tif"));
        QVERIFY(QFile::copy(document, original)); // the channel removes its document when done
        TFaxRec settings = settingsFor({ "123" });
        settings.FaxHeader = QStringLiteral("$F $D $T page $P of $N");
        fx.channel.QueueFax(1, 10, document, settings);

        // The 50 ms timer's ticks between "Transmit started" and efax's start: the copy's time.
        int ticksWhileCopying = 0;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!fx.console.linesStarting("Transmit started").isEmpty()
                && !QFile::exists(efax.callsFile()))
                ++ticksWhileCopying;
        });
        tick.start();
        fx.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), 120000);
        tick.stop();
        QCOMPARE(efax.calls(), QStringList { "123" });
        QCOMPARE(fx.console.linesStarting("Transmit finished successfully").size(), 1);
        QVERIFY2(ticksWhileCopying >= 5, qPrintable(QString::number(ticksWhileCopying)));

        TFaxImage::PageReader source;
        TFaxImage::PageReader sent;
        QVERIFY(source.Open(original));
        QVERIFY(sent.Open(efax.sent("123")));
        QCOMPARE(source.Count(), Pages);
        QCOMPARE(sent.Count(), Pages);
        const QFont font = TFaxHeader::Font(settings);
        QImage page;
        QImage sentPage;
        for (int p = 0; p < Pages; ++p) {
            QVERIFY(source.Next(page));
            QVERIFY(sent.Next(sentPage));
            TFaxHeader::Draw(page,
                TFaxHeader::Expand(settings.FaxHeader,
                    { clock.currentDateTime(), settings.StationID, p + 1, Pages }),
                font);
            const QImage expected = page.copy(0, TFaxModem::EfaxHeaderRows, page.width(),
                page.height() - TFaxModem::EfaxHeaderRows);
            QCOMPARE(sentPage.size(), expected.size());
            QVERIFY2(differingInk(sentPage, expected) == 0, qPrintable(QString::number(p)));
        }

        const QString again = docs.filePath(QStringLiteral("again.tif"));
        QVERIFY(QFile::copy(original, again));
        fx.channel.QueueFax(2, 10, again, settingsFor({ "456" }));
        fx.sendNow();
        QTRY_COMPARE(fx.console.linesStarting("Transmit started").size(), 2);
        fx.channel.ClearOutbox();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), 10000);
        QTest::qWait(200);
        QCOMPARE(efax.calls(), QStringList { "123" });
        QCOMPARE(fx.console.linesStarting("Transmit").size(), 3);
    }

    // A device that is not a modem: the transmission fails with a line at every detail level
    // and the run ends; a run on it is cancelled within a few seconds at shutdown.
    void silentDevice()
    {
        FaxModemProcess emulator({ "--silent" });
        QVERIFY(emulator.start());
        FaxFixture fx(emulator, 0);
        QTemporaryDir docs;
        const QString document = makeDocument(docs, { "ALARM silent test" });
        fx.channel.QueueFax(1, 10, document, settingsFor({ "888" }));

        fx.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.sender().SendBusy(), TransmissionMs);
        QCOMPARE(fx.console.lines.size(), 1);
        QVERIFY(fx.console.lines[0].startsWith("Transmit failed. Seq = 1;"));
        QCOMPARE(fx.channel.Count(), 0);

        fx.channel.QueueFax(
            2, 10, makeDocument(docs, { "ALARM shutdown test" }), settingsFor({ "889" }));
        fx.sendNow();
        QTest::qWait(1500); // efax is waiting for an answer
        QVERIFY(fx.sender().SendBusy());
        QElapsedTimer stopping;
        stopping.start();
        fx.channel.StopSender();
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!fx.channel.Sender());
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the pages are drawn with QPainter
    QGuiApplication app(argc, argv);
    TestFax test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fax.moc"
