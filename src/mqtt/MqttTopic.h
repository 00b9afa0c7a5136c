#pragma once

#include <QByteArray>
#include <QString>

// Topic names of the MQTT publisher.
namespace MqttTopic {

// One topic level made from a name of the console's (an item name): UTF-8 with '%', '+', '#',
// '/' and every control character (U+0000 to U+001F, U+007F) written as %XX (upper-case hex),
// so that no name can make a wildcard or a new level, and two names never share a level.
// "RIV1/A+B#" -> "RIV1%2FA%2BB%23".
QByteArray escapeLevel(const QString &name);
// The inverse: the name of an escaped level (for subscribers; the tests).
QString unescapeLevel(const QByteArray &level);

} // namespace MqttTopic
