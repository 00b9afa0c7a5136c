/*
 * Escapes one MQTT topic level byte by byte over the UTF-8 form of a name; the inverse uses Qt's
 * percent decoding.
 */
#include "mqtt/MqttTopic.h"

QByteArray MqttTopic::escapeLevel(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    QByteArray level;
    level.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a tab (0x09) becomes %09. Bytes from 0x80 up, which make up multi-byte
        // characters, pass unchanged.
        if (byte < 0x20 || byte == 0x7f || c == '%' || c == '+' || c == '#' || c == '/') {
            static constexpr char hex[] = "0123456789ABCDEF";
            level += '%';
            level += hex[byte >> 4];
            level += hex[byte & 0xf];
        } else {
            level += c;
        }
    }
    return level;
}

QString MqttTopic::unescapeLevel(const QByteArray &level)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(level));
}
