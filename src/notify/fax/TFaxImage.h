#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QImage;

// Renders text lines onto fax pages and writes them as one TIFF Class F file: 1728 pixels wide,
// 204 x 196 dpi, CCITT Group 3 (one-dimensional, byte-aligned end-of-line codes), white is 0,
// least significant bit first, one page per directory. The text is set in a monospaced font
// about 15 pixels high (DejaVu Sans Mono).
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

    // How many text lines one page holds.
    static int LinesPerPage();

    // Writes the pages; on failure returns false with the reason in *error (when given).
    static bool Write(const QStringList &lines, const QString &fileName, QString *error = nullptr);

    // One page with its lines drawn in black on white (Format_Grayscale8).
    static QImage RenderPage(const QStringList &lines, int first, int count);

    // Writes pages (Width wide, any height; dark is black) as one file. endWithRtc ends each
    // page's data with the return-to-control code, for readers that decode the data stream up
    // to it (efax) rather than by the strip's byte count.
    static bool WritePages(const QList<QImage> &pages, const QString &fileName,
        QString *error = nullptr, bool endWithRtc = false);
    // Reads every page of a bilevel TIFF file as Format_Grayscale8 (black 0, white 255); empty
    // with the reason in *error when the file cannot be read.
    static QList<QImage> ReadPages(const QString &fileName, QString *error = nullptr);
};
