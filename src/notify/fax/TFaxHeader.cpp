/*
 * Builds the header line of a sent fax page. Expand replaces the $ tags with Values fields,
 * formatting the date and time with the suite locale's formats. Font picks and sizes the typeface
 * for the header band. Draw blanks that band on a rendered page and prints the text in it, centred
 * vertically.
 */
#include "notify/fax/TFaxHeader.h"

#include "notify/fax/TFaxImage.h"
#include "suite/SuiteLocale.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

QString TFaxHeader::Expand(const QString &header, const Values &values)
{
    const QString source = header.left(MaxLength);
    const SuiteLocale locale = SuiteLocale::current();
    QString out;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c != QLatin1Char('$')) {
            out += c;
            continue;
        }
        if (++i >= source.size())
            break; // a lone "$" at the end is an unknown tag
        switch (source.at(i).toUpper().unicode()) {
        case 'D':
            out += values.When.toString(locale.shortDateFormat);
            break;
        case 'T':
            out += values.When.toString(locale.longTimeFormat);
            break;
        case 'F':
            out += values.SenderId;
            break;
        case 'P':
            out += QString::number(values.Page);
            break;
        case 'N':
            out += QString::number(values.Pages);
            break;
        case '$':
            out += QLatin1Char('$');
            break;
        default: // $I, $R, $S and unknown tags: nothing
            break;
        }
    }
    // The result is cut again because expansion can lengthen the text, for example a full date in
    // place of the two characters "$D".
    return out.left(MaxLength);
}

QFont TFaxHeader::Font(const TFaxRec &settings)
{
    const int bandRows = BandBottom - BandTop;
    QFont font;
    if (settings.UseFonts) {
        const TFaxRec::Font &f = settings.FontHeader;
        font.setFamily(f.Name);
        // Points at the page's 196 lines per inch, no taller than the band allows.
        font.setPixelSize(qBound(8, f.Size * TFaxImage::YResolution / 72, bandRows * 4 / 5));
        font.setBold(f.Style & TFaxRec::Font::Bold);
        font.setItalic(f.Style & TFaxRec::Font::Italic);
        font.setUnderline(f.Style & TFaxRec::Font::Underline);
        font.setStrikeOut(f.Style & TFaxRec::Font::StrikeOut);
    } else {
        font.setFamily(QStringLiteral("DejaVu Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(DefaultFontPixels);
        font.setBold(true);
    }
    font.setStyleStrategy(QFont::NoAntialias); // the page is black and white
    return font;
}

void TFaxHeader::Draw(QImage &page, const QString &text, const QFont &font)
{
    QPainter painter(&page);
    const QRect band(0, BandTop, page.width(), BandBottom - BandTop);
    painter.fillRect(band, Qt::white);
    painter.setClipRect(band);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    // Centres the glyphs' ascent minus descent in the band: with ascent 20 and descent 5 in the
    // 38-row band, the baseline is 20 + (38+20-5)/2 = 46.
    const int baseline = BandTop + (band.height() + metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(TFaxImage::LeftMargin, baseline, text);
}
