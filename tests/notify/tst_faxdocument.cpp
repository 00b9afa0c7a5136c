/*
 * Tests the fax document writer by reading its TIFF output back with libtiff and checking the
 * tags, the page count and where black pixels fall. readTiff decodes each directory of a file into
 * a ReadPage with the tag values and one byte vector per scanline, and blackIn counts set bits in
 * a rectangle of those rows. The tests cover line splitting, a one-page image, a document spilling
 * onto a second page, file removal and the error text when a path cannot be written.
 */
#include "notify/fax/TFaxDocument.h"
#include "notify/fax/TFaxImage.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace {

// Deleter for std::unique_ptr, so TIFFClose runs on every exit from readTiff, including the empty
// return after a failed scanline read.
struct TiffCloser
{
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// One page of a fax image read back: its tags and its decoded rows (1 = black).
struct ReadPage
{
    // Fields start at zero so a tag absent from the file reads as 0, since TIFFGetField leaves its
    // destination untouched when the tag is missing.
    uint32_t width = 0, rows = 0, rowsPerStrip = 0;
    uint16_t compression = 0, fillOrder = 0, photometric = 0, bits = 0, unit = 0;
    uint16_t pageNumber = 0, pages = 0;
    uint32_t group3 = 0;
    float xres = 0, yres = 0;
    std::vector<std::vector<uchar>> image;

    // Counts black pixels in the half-open rectangle [x0,x1) by [y0,y1). Pixel x sits in byte x/8
    // at bit 7 - x%8, most significant bit first; for x = 10 that is byte 1, bit 5. Callers must
    // keep x1 within the row width and y1 within image.size().
    int blackIn(int x0, int x1, int y0, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += (image[size_t(y)][size_t(x / 8)] >> (7 - x % 8)) & 1;
        return n;
    }
};

// Returns one ReadPage per TIFF directory, or an empty vector if the file will not open or any
// scanline fails, so a partly decoded file never passes as a shorter one.
std::vector<ReadPage> readTiff(const QString &file)
{
    std::vector<ReadPage> pages;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(file).constData(), "r"));
    if (!tif)
        return pages;
    do {
        ReadPage p;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &p.rows);
        TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif.get(), TIFFTAG_FILLORDER, &p.fillOrder);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &p.unit);
        TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetField(tif.get(), TIFFTAG_GROUP3OPTIONS, &p.group3);
        TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pages);
        const tmsize_t lineSize = TIFFScanlineSize(tif.get());
        for (uint32_t row = 0; row < p.rows; ++row) {
            std::vector<uchar> line(static_cast<size_t>(lineSize));
            if (TIFFReadScanline(tif.get(), line.data(), row, 0) < 0)
                return {};
            p.image.push_back(std::move(line));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif.get()));
    return pages;
}

} // namespace

class TestFaxDocument : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("lengths");

        // Expected lengths count UTF-16 units as QString::size does; 200 characters split as 90 +
        // 90 + 20.
        QTest::newRow("200 characters") << QString(200, 'a') << QList<int> { 90, 90, 20 };
        QTest::newRow("exactly 90") << QString(90, 'a') << QList<int> { 90 };
        QTest::newRow("91") << QString(91, 'a') << QList<int> { 90, 1 };
        QTest::newRow("empty") << QString() << QList<int> {};
        // The two-unit character would straddle the 90 cut, so the first line stops at 89 and the
        // pair plus "b" form a second line of 3.
        QTest::newRow("surrogate pair at the cut stays whole") << QString(89, 'a')
                + QString::fromUtf8("\xF0\x9F\x8C\x8A") + "b" << QList<int> { 89, 3 };
    }

    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, lengths);
        // Starting from a non-empty list checks that AppendLines appends rather than replaces; the
        // join below checks that no character is lost or added.
        QStringList lines { "before" };
        TFaxDocument::AppendLines(text, lines);
        QCOMPARE(lines.takeFirst(), QStringLiteral("before"));
        QList<int> got;
        for (const QString &l : lines)
            got.append(int(l.size()));
        QCOMPARE(got, lengths);
        QCOMPARE(lines.join(QString()), text);
    }

    // The image is a TIFF Class F document that fax software reads.
    void imageIsClassF()
    {
        QTemporaryDir dir;
        QString error;
        QStringList lines;
        // 44 characters of prefix plus 120 X make 164, which splits into lines of 90 and 74; the
        // NoData line makes the third text line checked below.
        TFaxDocument::AppendLines(
            "[03/05/2024 12:00:00] ST1.S1 HighHigh alarm " + QString(120, 'X'), lines);
        lines << "NoData ST2";
        const QString file = TFaxDocument::Make(lines, &error, dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo(file).fileName().startsWith("APF"));
        QVERIFY(file.endsWith(".tif"));
        // Make leaves a text file beside the image, which RemoveFiles must also take away.
        QVERIFY(QFile::exists(TFaxDocument::TextFileOf(file)));

        const std::vector<ReadPage> pages = readTiff(file);
        QCOMPARE(int(pages.size()), 1);
        const ReadPage &p = pages.front();
        QCOMPARE(p.width, uint32_t(1728));
        QCOMPARE(p.rows, uint32_t(TFaxImage::PageRows));
        QCOMPARE(p.rowsPerStrip, p.rows);
        QCOMPARE(p.compression, uint16_t(COMPRESSION_CCITTFAX3));
        QCOMPARE(p.fillOrder, uint16_t(FILLORDER_LSB2MSB));
        QCOMPARE(p.photometric, uint16_t(PHOTOMETRIC_MINISWHITE));
        QCOMPARE(p.bits, uint16_t(1));
        QCOMPARE(p.unit, uint16_t(RESUNIT_INCH));
        QCOMPARE(p.xres, 204.0f);
        QCOMPARE(p.yres, 196.0f);
        QVERIFY(p.group3 & GROUP3OPT_FILLBITS);
        QVERIFY(!(p.group3 & GROUP3OPT_2DENCODING));
        QCOMPARE(p.pageNumber, uint16_t(0));
        QCOMPARE(p.pages, uint16_t(1));

        // Three lines of text in black near the top left, nothing in the margins.
        const int textTop = TFaxImage::TopMargin;
        const int textBottom = textTop + 3 * 25;
        QVERIFY(p.blackIn(TFaxImage::LeftMargin, 1728, textTop, textBottom) > 500);
        QCOMPARE(p.blackIn(0, TFaxImage::LeftMargin - 2, 0, int(p.rows)), 0);
        // Rows from textTop - 4 to textTop and from textBottom to textBottom + 40 go unchecked, so
        // ink may reach slightly past the three 25-row lines.
        QCOMPARE(p.blackIn(0, 1728, 0, textTop - 4), 0);
        QCOMPARE(p.blackIn(0, 1728, textBottom + 40, int(p.rows)), 0);
        // Characters are about 15 pixels high: the first line's ink spans 10 to 20 rows.
        int first = textTop - 4;
        // Scans down for the first row with ink right of the left margin, then for the first row
        // without; the difference is the first line's ink height.
        while (first < textBottom && p.blackIn(TFaxImage::LeftMargin, 1728, first, first + 1) == 0)
            ++first;
        int last = first;
        while (last < textBottom && p.blackIn(TFaxImage::LeftMargin, 1728, last, last + 1) > 0)
            ++last;
        QVERIFY2(
            last - first >= 10 && last - first <= 20, qPrintable(QString::number(last - first)));
    }

    void longDocumentHasPages()
    {
        QTemporaryDir dir;
        QStringList lines;
        // perPage + 3 lines must overflow onto exactly one more page that holds the last 3 lines,
        // so that page shows ink.
        const int perPage = TFaxImage::LinesPerPage();
        QVERIFY(perPage > 50);
        for (int i = 0; i < perPage + 3; ++i)
            lines << QStringLiteral("line %1").arg(i);
        QString error;
        const QString file = TFaxDocument::Make(lines, &error, dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const std::vector<ReadPage> pages = readTiff(file);
        QCOMPARE(int(pages.size()), 2);
        QCOMPARE(pages[1].pageNumber, uint16_t(1));
        QCOMPARE(pages[1].pages, uint16_t(2));
        QVERIFY(pages[1].blackIn(0, 1728, 0, int(pages[1].rows)) > 0);

        // Both the image and its text file must be gone, leaving the temporary directory empty.
        TFaxDocument::RemoveFiles(file);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void failures()
    {
        QString error;
        // A missing output directory makes Make return an empty path and name the directory in the
        // error.
        QCOMPARE(TFaxDocument::Make({ "x" }, &error, "/nonexistent/fax"), QString());
        QVERIFY(error.contains("/nonexistent/fax"));

        QTemporaryDir dir;
        error.clear();
        QVERIFY(!TFaxImage::Write({ "x" }, dir.filePath("no/such/file.tif"), &error));
        QVERIFY(!error.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, because the platform plugin is chosen at construction;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestFaxDocument test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faxdocument.moc"
