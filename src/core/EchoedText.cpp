#include "core/EchoedText.h"

QString EchoedText::cut(const QString &text)
{
    // No text of at most MaxCharacters UTF-16 units holds more characters than that.
    if (text.size() <= MaxCharacters)
        return text;
    qsizetype end = 0;
    for (qsizetype kept = 0; kept < MaxCharacters && end < text.size(); ++kept) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size()
            && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    if (end == text.size())
        return text;
    return text.left(end) + CutMark;
}
