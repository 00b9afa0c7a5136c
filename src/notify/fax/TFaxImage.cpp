/*
 * Renders text lines onto fax pages with QPainter and converts between Format_Grayscale8 images
 * and a multi-page Group 3 TIFF file through libtiff. Write splits the lines into pages of
 * LinesPerPage lines and hands each rendered page to a PageWriter. The writer packs each row to
 * one bit, sets the Class F tags and closes each page with its own directory. PageReader walks the
 * directories back into grayscale images. Both keep their state behind a pointer, and TiffFile
 * gathers libtiff's first error so it can replace a generic message.
 */
#include "notify/fax/TFaxImage.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace {

const QString FontFamily = QStringLiteral("DejaVu Sans Mono");
const QString FontFile = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

// Builds the page font anew on each call. Whether the DejaVu family can be used is decided only on
// the first call, by the static initializer; when it cannot, the system's fixed-pitch family is
// used instead.
QFont faxFont()
{
    // The family normally comes from the system's font configuration; a bare system gets it
    // from the file of the fonts-dejavu-core package.
    static const bool known = [] {
        if (QFontDatabase::families().contains(FontFamily))
            return true;
        return QFile::exists(FontFile) && QFontDatabase::addApplicationFont(FontFile) >= 0;
    }();
    QFont font(known ? FontFamily : QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(TFaxImage::FontPixels);
    font.setStyleStrategy(QFont::NoAntialias); // the page is black and white
    return font;
}

// LinesPerPage divides by this value; RenderPage measures the same font again, so both use the
// same spacing.
int lineSpacing()
{
    return QFontMetrics(faxFont()).lineSpacing();
}

// Control characters (a stray line break inside an alarm text) print as blanks.
QString printable(const QString &line)
{
    QString out = line;
    // Only C0 control characters and DEL are replaced; every other character passes through
    // unchanged.
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return out;
}

// Error handler for libtiff. It formats the message into a 512-byte buffer, where vsnprintf
// truncates longer text. It keeps only the first message in the QString passed as user data,
// prefixed by the module name when there is one.
int collectError(TIFF *, void *userData, const char *module, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto *error = static_cast<QString *>(userData);
    if (error->isEmpty())
        *error = module && *module ? QStringLiteral("%1: %2").arg(
                     QString::fromLocal8Bit(module), QString::fromLocal8Bit(text))
                                   : QString::fromLocal8Bit(text);
    return 1; // handled: keep libtiff quiet on stderr
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

struct OptionsFree
{
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

// Packs a grayscale row into 1-bit pixels, 1 for black (white is zero).
void packRow(const uchar *gray, uchar *bits)
{
    // Each byte holds 8 pixels, the leftmost in the highest bit, and a gray value below 128 sets
    // its bit. Width 1728 gives exactly 216 bytes, so no byte is left partial.
    for (int byte = 0; byte < TFaxImage::Width / 8; ++byte) {
        uchar b = 0;
        const uchar *p = gray + byte * 8;
        for (int bit = 0; bit < 8; ++bit)
            if (p[bit] < 128)
                b |= uchar(0x80 >> bit);
        bits[byte] = b;
    }
}

bool writePage(
    TIFF *tif, const QImage &page, int firstRow, int pageNumber, int pages, bool endWithRtc)
{
    const int rows = page.height() - firstRow;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(TFaxImage::Width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // FAXMODE_CLASSF is libtiff's no-RTC mode. FAXMODE_CLASSIC lets the encoder add the
    // return-to-control code after the page's last row.
    TIFFSetField(tif, TIFFTAG_FAXMODE, endWithRtc ? FAXMODE_CLASSIC : FAXMODE_CLASSF);
    // Pads each end-of-line code to a byte boundary, giving the byte-aligned EOLs of Class F.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_FILLBITS));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(TFaxImage::XResolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(TFaxImage::YResolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The whole page is one strip, so the rows are written in order from row 0 by consecutive
    // TIFFWriteScanline calls.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
    // TIFF page numbers count from 0, like the index the callers pass; the second value is the
    // total.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNumber), uint16_t(pages));
    TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_CLEAN);
    TIFFSetField(tif, TIFFTAG_BADFAXLINES, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "NB Alarm");

    std::vector<uchar> bits(TFaxImage::Width / 8);
    for (int row = 0; row < rows; ++row) {
        packRow(page.constScanLine(firstRow + row), bits.data());
        if (TIFFWriteScanline(tif, bits.data(), uint32_t(row), 0) < 0)
            return false;
    }
    // Writing the directory closes this page, and the next page's TIFFSetField calls describe a
    // new directory.
    return TIFFWriteDirectory(tif) != 0;
}

// An open TIFF file whose libtiff errors are collected in tiffError (the first one counts).
struct TiffFile
{
    QString tiffError;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options;
    // Declared after options, so on destruction the file is closed before its options are freed;
    // open resets the two in the same order.
    std::unique_ptr<TIFF, TiffCloser> tif;

    bool open(const QString &fileName, const char *mode)
    {
        tif.reset();
        tiffError.clear();
        options.reset(TIFFOpenOptionsAlloc());
        // The handler keeps a pointer to tiffError, so the TiffFile must stay at the same address
        // while the file is open; it lives in a heap-allocated State.
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &tiffError);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
        tif.reset(TIFFOpenExt(QFile::encodeName(fileName).constData(), mode, options.get()));
        return tif != nullptr;
    }
    // libtiff's own reason when it gave one, else reason.
    QString why(const QString &reason) const { return tiffError.isEmpty() ? reason : tiffError; }
};

} // namespace

int TFaxImage::LinesPerPage()
{
    // Divides the printable height by the line spacing, with at least 1 line. With 2156 rows,
    // margins of 60 and 60 and, say, an 18-pixel spacing, (2156-120)/18 = 113 lines.
    return qMax(1, (PageRows - TopMargin - BottomMargin) / lineSpacing());
}

QImage TFaxImage::RenderPage(const QStringList &lines, int first, int count)
{
    QImage page(Width, PageRows, QImage::Format_Grayscale8);
    page.fill(Qt::white);
    QPainter painter(&page);
    const QFont font = faxFont();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    const int spacing = metrics.lineSpacing();
    int baseline = TopMargin + metrics.ascent();
    // Stops after count lines or at the end of the list, whichever comes first, so the last page
    // may hold fewer lines.
    for (int i = first; i < first + count && i < lines.size(); ++i) {
        painter.drawText(LeftMargin, baseline, printable(lines[i]));
        baseline += spacing;
    }
    return page;
}

bool TFaxImage::Write(const QStringList &lines, const QString &fileName, QString *error)
{
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // Text rendering needs a QGuiApplication, so any other application object, or none, fails here
    // before any file is created.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("No graphical application to render the fax text"));
    const int perPage = LinesPerPage();
    // Rounds the page count up, with at least one page: 250 lines at 113 per page give
    // (250+112)/113 = 3 pages, and no lines still give one blank page.
    const int pages = qMax(1, int((lines.size() + perPage - 1) / perPage));
    PageWriter writer;
    if (!writer.Open(fileName))
        return fail(writer.Error());
    for (int p = 0; p < pages; ++p)
        if (!writer.Write(RenderPage(lines, p * perPage, perPage), p, pages))
            return fail(writer.Error());
    // Close runs only after every page was written; an early return leaves the writer's destructor
    // to close the partial file.
    return writer.Close() || fail(writer.Error());
}

bool TFaxImage::WritePages(
    const QList<QImage> &pages, const QString &fileName, QString *error, bool endWithRtc)
{
    PageWriter writer;
    bool ok = writer.Open(fileName, endWithRtc);
    for (qsizetype p = 0; ok && p < pages.size(); ++p)
        ok = writer.Write(pages[p], int(p), int(pages.size()));
    // Close is called even after a failed Open or Write, so the file is always closed. Error()
    // keeps the first reason recorded.
    ok = writer.Close() && ok;
    if (!ok && error)
        *error = writer.Error();
    return ok;
}

QList<QImage> TFaxImage::ReadPages(const QString &fileName, QString *error)
{
    PageReader reader;
    QList<QImage> pages;
    QImage page;
    if (reader.Open(fileName)) {
        while (reader.Next(page)) {
            pages.append(page);
            page = QImage(); // the next page gets a buffer of its own
        }
    }
    // Reaching the last page without an error returns every page read. Any error discards all
    // pages, including those already read.
    if (reader.Error().isEmpty())
        return pages;
    if (error)
        *error = reader.Error();
    return {};
}

// --- PageReader ---

struct TFaxImage::PageReader::State
{
    TiffFile file;
    QString fileName;
    QString error;
    int count = 0;
    int next = 0; // the page Next() reads

    // Records only the first reason, preferring libtiff's own, and closes the file so that later
    // Next calls return false.
    bool fail(const QString &reason)
    {
        if (error.isEmpty())
            error = file.why(reason);
        file.tif.reset();
        return false;
    }
};

TFaxImage::PageReader::PageReader()
    : m(std::make_unique<State>())
{ }

TFaxImage::PageReader::~PageReader() = default;

bool TFaxImage::PageReader::Open(const QString &fileName)
{
    m = std::make_unique<State>();
    m->fileName = fileName;
    if (!m->file.open(fileName, "r"))
        return m->fail(QStringLiteral("Cannot open %1").arg(fileName));
    m->count = int(TIFFNumberOfDirectories(m->file.tif.get()));
    return true;
}

int TFaxImage::PageReader::Count() const
{
    return m->count;
}

QString TFaxImage::PageReader::Error() const
{
    return m->error;
}

bool TFaxImage::PageReader::Next(QImage &page)
{
    TIFF *tif = m->file.tif.get();
    if (!tif || m->next >= m->count)
        return false;
    // The first page is the directory read when the file was opened; every later page needs
    // TIFFReadDirectory.
    if (m->next > 0 && !TIFFReadDirectory(tif))
        return m->fail(QStringLiteral("Cannot read %1").arg(m->fileName));
    ++m->next;

    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Accepts only bilevel pages of at most 8192 x 20000 pixels, which bounds the grayscale
    // buffer.
    if (bits != 1 || width == 0 || width > 8192 || height == 0 || height > 20000)
        return m->fail(QStringLiteral("%1 is not a fax image").arg(m->fileName));
    if (page.width() != int(width) || page.height() != int(height)
        || page.format() != QImage::Format_Grayscale8)
        page = QImage(int(width), int(height), QImage::Format_Grayscale8);
    std::vector<uchar> row(size_t(TIFFScanlineSize(tif)));
    // With MINISWHITE a set bit is black; any other photometric value is read as MINISBLACK, where
    // a set bit is white.
    const bool blackIsOne = photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
            return m->fail(QStringLiteral("Cannot read %1").arg(m->fileName));
        uchar *out = page.scanLine(int(y));
        for (uint32_t x = 0; x < width; ++x) {
            // Bits are taken most significant first: x = 10 is bit 0x80 >> 2 of byte 1.
            const bool one = row[x / 8] & (0x80 >> (x % 8));
            out[x] = one == blackIsOne ? 0 : 255;
        }
    }
    return true;
}

// --- PageWriter ---

struct TFaxImage::PageWriter::State
{
    TiffFile file;
    QString fileName;
    QString error;
    bool endWithRtc = false;

    // Unlike the reader's fail, this one keeps the file open, so Close still flushes it and closes
    // it.
    bool fail(const QString &reason)
    {
        if (error.isEmpty())
            error = file.why(reason);
        return false;
    }
};

TFaxImage::PageWriter::PageWriter()
    : m(std::make_unique<State>())
{ }

TFaxImage::PageWriter::~PageWriter() = default;

bool TFaxImage::PageWriter::Open(const QString &fileName, bool endWithRtc)
{
    m = std::make_unique<State>();
    m->fileName = fileName;
    m->endWithRtc = endWithRtc;
    if (!m->file.open(fileName, "w"))
        return m->fail(QStringLiteral("Cannot create %1").arg(fileName));
    return true;
}

bool TFaxImage::PageWriter::Write(const QImage &page, int index, int count, int firstRow)
{
    if (!m->file.tif)
        return m->fail(QStringLiteral("Cannot write %1").arg(m->fileName));
    // packRow reads exactly Width pixels per row, so any other width is refused; firstRow must
    // leave at least one row to write.
    if (page.width() != Width || firstRow < 0 || firstRow >= page.height())
        return m->fail(QStringLiteral("Cannot write %1: not a fax page").arg(m->fileName));
    const QImage gray = page.format() == QImage::Format_Grayscale8
        ? page
        : page.convertToFormat(QImage::Format_Grayscale8);
    if (!writePage(m->file.tif.get(), gray, firstRow, index, count, m->endWithRtc))
        return m->fail(QStringLiteral("Cannot write %1").arg(m->fileName));
    return true;
}

bool TFaxImage::PageWriter::Close()
{
    if (!m->file.tif)
        return m->fail(QStringLiteral("Cannot write %1").arg(m->fileName));
    m->file.tif.reset(); // TIFFClose flushes
    if (!m->file.tiffError.isEmpty())
        return m->fail(m->file.tiffError);
    // An earlier failed Write also makes Close return false, even though the file is now closed.
    return m->error.isEmpty();
}

QString TFaxImage::PageWriter::Error() const
{
    return m->error;
}
