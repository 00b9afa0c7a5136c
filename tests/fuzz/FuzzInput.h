#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Reads a fuzzer's bytes as a sequence of choices: small numbers, flags and texts. Once the
// bytes run out every choice is 0 or empty, so any input, even an empty one, is a valid run.
class FuzzInput final
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    bool flag() { return byte() & 1; }
    // 0 .. count-1 (count at most 256).
    int pick(int count) { return count <= 0 ? 0 : byte() % count; }
    // Eight bytes, little-endian, as whatever integer the caller needs.
    uint64_t word()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(byte()) << (8 * i);
        return v;
    }

    // A length (one byte, two for a maxLength above 255; at most maxLength) and that many bytes.
    QByteArray bytes(int maxLength = 255)
    {
        size_t length = byte();
        if (maxLength > 255)
            length |= size_t(byte()) << 8;
        const size_t wanted = length % size_t(maxLength + 1);
        const size_t n = wanted < remaining() ? wanted : remaining();
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }
    // A text from UTF-8 bytes (malformed sequences become U+FFFD, so no lone surrogates).
    QString text(int maxLength = 255) { return QString::fromUtf8(bytes(maxLength)); }
    // Everything not read yet.
    QByteArray rest()
    {
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(remaining()));
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A broken property is a finding: say what broke and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
