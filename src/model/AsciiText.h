#pragma once

#include <QStringView>

// Station, sensor and application keys compare without regard to ASCII letter case; other
// characters compare by their code. Upper-case folding fixes the order of "_" and friends.
inline char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// <0, 0 or >0 as a sorts before, with or after b.
inline int AsciiCompareText(QStringView a, QStringView b)
{
    const qsizetype n = qMin(a.size(), b.size());
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = AsciiUpper(pa[i]);
        const char16_t cb = AsciiUpper(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool AsciiSameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && AsciiCompareText(a, b) == 0;
}
