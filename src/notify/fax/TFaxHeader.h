#pragma once

#include "core/TFaxRec.h"

#include <QDateTime>
#include <QFont>
#include <QString>

class QImage;

// The header line printed at the top of every page when it is sent. Tags, in either case:
// $D date, $T time, $F the sender id (StationID), $P page number, $N number of pages, $$ a dollar
// sign; $I, $R and $S are texts this program never sets and print nothing, as does an unknown
// tag. Template and result are cut to MaxLength characters.
class TFaxHeader final
{
public:
    static constexpr int MaxLength = 255;
    // The band the header is drawn in: rows BandTop to BandBottom of a page, inside the page's
    // blank top margin.
    static constexpr int BandTop = 20;
    static constexpr int BandBottom = 58;
    static constexpr int DefaultFontPixels = 22;

    struct Values
    {
        QDateTime When;
        QString SenderId;
        int Page = 1;
        int Pages = 1;
    };

    static QString Expand(const QString &header, const Values &values);

    // The font the header is drawn with: the record's header font when UseFonts is set, else a
    // plain bold sans font; sized to fit the band.
    static QFont Font(const TFaxRec &settings);

    // Draws text into page's header band (the band is blanked first). Needs a QGuiApplication.
    static void Draw(QImage &page, const QString &text, const QFont &font);
};
