/*
 * Implements the running-key XOR cipher and its hexadecimal text form. Scramble and Unscramble
 * share one key update, which always advances with the stored byte, so each undoes the other.
 */
#include "suite/TEncrypt.h"

namespace {

quint16 nextKey(quint16 k, quint8 stored, quint16 const1, quint16 const2)
{
    // The sum and product are taken in 32 bits and the cast keeps the low 16; with const1 = 2 and
    // const2 = 1, for example, (0x10 + 0x0100) * 2 + 1 = 0x0221.
    return quint16((quint32(stored) + k) * const1 + const2);
}

} // namespace

QByteArray TEncrypt::Unscramble(const QByteArray &stored) const
{
    QByteArray plain(stored.size(), Qt::Uninitialized);
    quint16 k = key;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const auto c = quint8(stored[i]);
        plain[i] = char(c ^ quint8(k >> 8));
        // The key moves on with the stored byte c, not the plain one, matching Scramble, which
        // feeds in its output byte.
        k = nextKey(k, c, const1, const2);
    }
    return plain;
}

QByteArray TEncrypt::Scramble(const QByteArray &plain) const
{
    QByteArray stored(plain.size(), Qt::Uninitialized);
    quint16 k = key;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const auto c = quint8(quint8(plain[i]) ^ quint8(k >> 8));
        stored[i] = char(c);
        k = nextKey(k, c, const1, const2);
    }
    return stored;
}

QString TEncrypt::ToText(const QByteArray &stored)
{
    return QString::fromLatin1(stored.toHex());
}

bool TEncrypt::IsText(const QString &text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool TEncrypt::FromText(const QString &text, QByteArray *stored)
{
    if (!IsText(text))
        return false;
    *stored = QByteArray::fromHex(text.toLatin1());
    return true;
}
