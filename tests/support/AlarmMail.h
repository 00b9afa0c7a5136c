#pragma once

#include "app/TAlarmConsole.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

// Reading the alarm e-mails a test's SMTP server received (SmtpTestServer::Messages()): the
// body as the console wrote it, whom it went to, and which alarm it is about; and the same
// alarms in a console's lines.
namespace AlarmMail {

// The body of a quoted-printable text/plain message: soft line breaks joined, =XX decoded.
inline QString body(const QJsonObject &mail)
{
    const QString data = mail.value(QStringLiteral("data")).toString();
    const qsizetype blank = data.indexOf(QStringLiteral("\r\n\r\n"));
    if (blank < 0)
        return {};
    QByteArray text = data.mid(blank + 4).toUtf8();
    text.replace("=\r\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            bool ok = false;
            const int byte = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return QString::fromUtf8(out).trimmed();
}

inline QStringList recipients(const QJsonObject &mail)
{
    QStringList to;
    for (const QJsonValue &address : mail.value(QStringLiteral("rcpt_tos")).toArray())
        to << address.toString();
    return to;
}

// When the server took it, in milliseconds since the epoch.
inline qint64 receivedMs(const QJsonObject &mail)
{
    return qint64(mail.value(QStringLiteral("received")).toDouble() * 1000.0);
}

// Which alarm a text is about, the same whichever console evaluated it and when: the text
// without its head (the time of the evaluation), "HighAlarm for RIVER1.STAGE @ 12/13/2026
// 10:00:01 : 4 above limit 3.5" for "[12/13/2026 13:02:11] HighAlarm for RIVER1.STAGE @ ...",
// also inside an escalation's text; empty for a text of no sensor alarm.
inline QString key(const QString &text)
{
    static const QRegularExpression sensorAlarm(QStringLiteral(R"(\w+Alarm for \S+ @ .*$)"));
    const QRegularExpressionMatch match = sensorAlarm.match(text);
    return match.hasMatch() ? match.captured(0).trimmed() : QString();
}

// Whether the text is an escalation's ("Not acknowledged after N min: ...").
inline bool isEscalation(const QString &text)
{
    return text.startsWith(QLatin1String("Not acknowledged after "));
}

// The keys of the sensor alarms in the lines of text (a console's standard error), escalations
// left out.
inline QSet<QString> keysIn(const QByteArray &text)
{
    QSet<QString> keys;
    for (const QByteArray &line : text.split('\n')) {
        const QString message = TAlarmConsole::StatusMessage(QString::fromUtf8(line));
        const QString found = key(message);
        if (!found.isEmpty() && !isEscalation(message))
            keys.insert(found);
    }
    return keys;
}

} // namespace AlarmMail
