#include "core/PeerText.h"

#include "core/EchoedText.h"

#include <QList>

namespace {

bool mustShow(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

QString visible(char32_t c)
{
    return c <= 0xFF ? QString::asprintf("\\x%02X", uint(c))
                     : QString::asprintf("\\u%04X", uint(c));
}

} // namespace

QString PeerText::clean(const QString &text)
{
    // Cut first, so that a huge reply costs no more than the part that is shown; the cut never
    // splits a character, and the written-out forms only lengthen what is kept.
    const QString kept = EchoedText::cut(text);
    QString out;
    out.reserve(kept.size());
    for (const char32_t c : kept.toUcs4()) {
        if (mustShow(c))
            out += visible(c);
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString PeerText::clean(const QByteArray &bytes)
{
    return clean(QString::fromUtf8(bytes));
}
