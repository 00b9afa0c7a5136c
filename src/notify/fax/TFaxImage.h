#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QImage;

// Renders text lines onto fax pages and writes them as one TIFF Class F file: 1728 pixels wide,
// 204 x 196 dpi, CCITT Group 3 (one-dimensional, byte-aligned end-of-line codes), white is 0,
// least significant bit first, one page per directory. The text is set in a monospaced font
// about 15 pixels high (DejaVu Sans Mono).
//
// A page in memory is an 8-bit image (about 3.7 MB), so files are read and written a page at a
// time (PageReader, PageWriter): a long document never has more than one page in memory.
//
// Text rendering needs a QGuiApplication; without one the write fails with an error.
class TFaxImage final
{
public:
    static constexpr int Width = 1728;
    static constexpr int PageRows = 2156; // 11 inches at 196 lines per inch
    static constexpr int XResolution = 204;
    static constexpr int YResolution = 196;
    static constexpr int FontPixels = 15;
    static constexpr int LeftMargin = 72;
    static constexpr int TopMargin = 60;
    static constexpr int BottomMargin = 60;

    // Reads a bilevel TIFF file one page after the other.
    class PageReader final
    {
    public:
        PageReader();
        ~PageReader();
        PageReader(const PageReader &) = delete;
        PageReader &operator=(const PageReader &) = delete;

        // False with the reason in Error() when the file cannot be opened.
        bool Open(const QString &fileName);
        // How many pages the file holds.
        int Count() const;
        // The next page as Format_Grayscale8 (black 0, white 255), into page's own buffer when
        // it already has the page's size. False at the end (Error() empty) or on an unreadable
        // page (Error() says why).
        bool Next(QImage &page);
        QString Error() const;

    private:
        struct State;
        std::unique_ptr<State> m;
    };

    // Writes pages (Width wide, any height; dark is black) one after the other as one file.
    class PageWriter final
    {
    public:
        PageWriter();
        ~PageWriter();
        PageWriter(const PageWriter &) = delete;
        PageWriter &operator=(const PageWriter &) = delete;

        // endWithRtc ends each page's data with the return-to-control code, for readers that
        // decode the data stream up to it (efax) rather than by the strip's byte count.
        bool Open(const QString &fileName, bool endWithRtc = false);
        // Writes page's rows from firstRow down as page index (from 0) of count.
        bool Write(const QImage &page, int index, int count, int firstRow = 0);
        // Flushes and closes the file; false when anything went wrong since Open.
        bool Close();
        QString Error() const;

    private:
        struct State;
        std::unique_ptr<State> m;
    };

    // How many text lines one page holds.
    static int LinesPerPage();

    // Writes the pages, rendering one at a time; on failure returns false with the reason in
    // *error (when given).
    static bool Write(const QStringList &lines, const QString &fileName, QString *error = nullptr);

    // One page with its lines drawn in black on white (Format_Grayscale8).
    static QImage RenderPage(const QStringList &lines, int first, int count);

    // Writes pages as one file (see PageWriter).
    static bool WritePages(const QList<QImage> &pages, const QString &fileName,
        QString *error = nullptr, bool endWithRtc = false);
    // Reads every page of a file (see PageReader); empty with the reason in *error when the
    // file cannot be read.
    static QList<QImage> ReadPages(const QString &fileName, QString *error = nullptr);
};
