#pragma once

#include <QByteArray>
#include <QString>

// The suite's password cipher: a running-key XOR over bytes. Users' passwords and access codes,
// and the data stores' database passwords, are kept in this form. It only keeps a text from
// being read at a glance; anybody who can read the stored form can decipher it, so files that
// hold it must be readable only by the suite's operators.
//
// Unscrambling starts with k = Key; each stored byte c gives the plain byte c ^ (k >> 8), then
// k = (c + k) * Const1 + Const2 (mod 65536). Scrambling is its inverse: the plain byte p gives
// c = p ^ (k >> 8), and k moves on with that c.
//
// In text files the stored bytes are written as hexadecimal digits (ToText / FromText).
class TEncrypt final
{
public:
    static constexpr quint16 DefaultKey = 29641;
    static constexpr quint16 DefaultConst1 = 60917;
    static constexpr quint16 DefaultConst2 = 19753;

    quint16 key = DefaultKey;
    quint16 const1 = DefaultConst1;
    quint16 const2 = DefaultConst2;

    QByteArray Unscramble(const QByteArray &stored) const;
    QByteArray Scramble(const QByteArray &plain) const;

    // The stored bytes as hexadecimal text, and back. FromText gives false for anything that is
    // not an even number of hexadecimal digits.
    static QString ToText(const QByteArray &stored);
    static bool IsText(const QString &text);
    static bool FromText(const QString &text, QByteArray *stored);
};
