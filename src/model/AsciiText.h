#pragma once

#include <QStringView>
#include <QtAlgorithms>
#include <cstring>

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

// Plain code-unit order of two UTF-16 runs, four units at a time.
inline int CompareUnits(const char16_t *a, qsizetype na, const char16_t *b, qsizetype nb)
{
    const qsizetype n = qMin(na, nb);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) {
            // The first differing unit holds the lowest differing bit on little-endian machines,
            // the highest on big-endian ones.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            i += qCountTrailingZeroBits(x ^ y) / 16;
#else
            i += qCountLeadingZeroBits(x ^ y) / 16;
#endif
            return a[i] < b[i] ? -1 : 1;
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

inline bool AsciiSameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && AsciiCompareText(a, b) == 0;
}
