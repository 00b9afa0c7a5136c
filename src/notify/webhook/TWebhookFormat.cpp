/*
 * Turns one web hook target and one alarm event into a ready HTTP request for the target's format,
 * and checks targets for the settings dialog. Parse maps a name to Kind by its position in Names,
 * so the two lists must stay in the same order. Make validates the format and URL, then fills
 * method, URL, headers and body for each Kind, building the bodies as JSON documents. Problem
 * repeats Make's URL checks, adds the room and token-file checks, and reports the first field at
 * fault. ServerKey and Shown reduce a URL to scheme, host and port.
 */
#include "notify/webhook/TWebhookFormat.h"

#include "model/TAlarmItem.h"
#include "notify/webhook/TWebhookClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

namespace {

// Converts to UTC with milliseconds, so a time with an offset becomes the same instant written
// with a Z.
QString rfc3339(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Writes compact JSON of an array or an object; the callers here pass only those two.
QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// The base URL with any trailing slash taken off, so that "<URL>/api/v2/alerts" has one.
QByteArray base(const QUrl &url)
{
    QByteArray text = url.toEncoded();
    while (text.endsWith('/'))
        text.chop(1);
    return text;
}

QString where(const TWebhookFormat::Event &e)
{
    // No station means no place, even when a sensor is set; otherwise station "S" and sensor "T"
    // give "S.T".
    if (e.Station.isEmpty())
        return {};
    return e.Sensor.isEmpty() ? e.Station : e.Station + QLatin1Char('.') + e.Sensor;
}

} // namespace

const QStringList &TWebhookFormat::Names()
{
    static const QStringList names { QStringLiteral("alertmanager"), QStringLiteral("ntfy"),
        QStringLiteral("matrix"), QStringLiteral("slack"), QStringLiteral("teams"),
        QStringLiteral("json") };
    return names;
}

std::optional<TWebhookFormat::Kind> TWebhookFormat::Parse(const QString &name)
{
    // " Slack " becomes "slack" at index 3, which is Kind::Slack; the cast relies on Names
    // following the enum's order.
    const qsizetype i = Names().indexOf(name.trimmed().toLower());
    if (i < 0)
        return std::nullopt;
    return Kind(i);
}

bool TWebhookFormat::Critical(quint8 alarmKind)
{
    return alarmKind == AlarmKind::HighHigh || alarmKind == AlarmKind::LowLow
        || alarmKind == AlarmKind::NoData || alarmKind == AlarmKind::NoApp;
}

QString TWebhookFormat::ServerKey(const QString &url)
{
    const QUrl u(url.trimmed());
    const int port = u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    return u.scheme().toLower() + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':')
        + QString::number(port);
}

QString TWebhookFormat::Shown(const TWebhookTarget &target)
{
    const QUrl u(target.URL.trimmed());
    QString shown = u.scheme().toLower() + QStringLiteral("://") + u.host().toLower();
    // Unlike ServerKey, the port appears only when the URL spells it out, and the path and query
    // are left out.
    if (u.port() > 0)
        shown += QLatin1Char(':') + QString::number(u.port());
    return target.Format.trimmed().toLower() + QLatin1Char(' ') + shown;
}

std::optional<TWebhookFormat::Request> TWebhookFormat::Make(
    const TWebhookTarget &target, const Event &event, const QString &txnId, QString *error)
{
    const std::optional<Kind> kind = Parse(target.Format);
    if (!kind) {
        *error = QStringLiteral("Unknown web hook format \"%1\" (%2)")
                     .arg(target.Format.left(40), Names().join(QStringLiteral(", ")));
        return std::nullopt;
    }
    // StrictMode rejects a malformed URL instead of repairing it, so such a URL fails the validity
    // check.
    const QUrl url(target.URL.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("The web hook URL is not an http:// or https:// address");
        return std::nullopt;
    }
    // Credentials in the URL are refused so that they stay in the token file.
    if (!url.userInfo().isEmpty()) {
        *error = QStringLiteral(
            "The web hook URL holds a user or password: put them in its TokenFile");
        return std::nullopt;
    }

    // An alarm kind with no name is called "Alarm".
    const QString alarmName = AlarmKind::Name(event.Kind).isEmpty() ? QStringLiteral("Alarm")
                                                                    : AlarmKind::Name(event.Kind);
    const bool critical = Critical(event.Kind);
    Request r;
    r.Method = "POST";
    // The target URL as given is the request URL for ntfy, Slack, Teams and JSON; Alertmanager and
    // Matrix replace it below.
    r.Url = url.toEncoded();
    r.Headers.append("Content-Type: application/json");

    switch (*kind) {
    case Kind::Alertmanager: {
        // The alert name joins "NBAlarm" and the kind's name with no space between them.
        QJsonObject labels { { QStringLiteral("alertname"), QStringLiteral("NBAlarm") + alarmName },
            { QStringLiteral("severity"),
                critical ? QStringLiteral("critical") : QStringLiteral("warning") } };
        // Alertmanager treats an empty label as one that is not there: leave it out.
        const std::pair<const char *, QString> optional[] = { { "station", event.Station },
            { "sensor", event.Sensor }, { "group", event.Group }, { "node", event.Node } };
        for (const auto &[name, value] : optional)
            if (!value.isEmpty())
                labels.insert(QLatin1String(name), value);
        QJsonObject alert { { QStringLiteral("labels"), labels },
            { QStringLiteral("annotations"),
                QJsonObject { { QStringLiteral("summary"), event.Text } } },
            { QStringLiteral("startsAt"), rfc3339(event.StartsAt) } };
        // endsAt is set only on an acknowledgement, so a raised alert stays open.
        if (event.Acknowledged)
            alert.insert(QStringLiteral("endsAt"), rfc3339(event.EndsAt));
        if (!event.PageUrl.isEmpty())
            alert.insert(QStringLiteral("generatorURL"), event.PageUrl);
        r.Url = base(url) + "/api/v2/alerts";
        // Alertmanager takes a list, so the one alert goes in a one-element array.
        r.Body = json(QJsonArray { alert });
        break;
    }
    case Kind::Ntfy: {
        const QString title = QStringLiteral("NB Alarm ") + alarmName
            + (where(event).isEmpty() ? QString() : QLatin1Char(' ') + where(event));
        // This check runs before any encoding, since the title goes into a header.
        if (title.contains(QLatin1Char('\r')) || title.contains(QLatin1Char('\n'))) {
            *error = QStringLiteral("The ntfy title would hold a line break");
            return std::nullopt;
        }
        // A header is ASCII: another title goes as an RFC 2047 word, which ntfy decodes.
        const bool ascii = std::all_of(title.cbegin(), title.cend(),
            [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
        const QByteArray titleValue
            = ascii ? title.toLatin1() : "=?UTF-8?B?" + title.toUtf8().toBase64() + "?=";
        // The headers are replaced, not appended to, so the JSON Content-Type gives way to one for
        // the plain-text body. Critical alarms get priority 5, the rest 4.
        r.Headers = { "Content-Type: text/plain; charset=utf-8", "Title: " + titleValue,
            critical ? QByteArray("Priority: 5") : QByteArray("Priority: 4"), "Tags: warning" };
        r.Body = event.Text.toUtf8();
        break;
    }
    case Kind::Matrix: {
        const QString room = target.Room.trimmed();
        if (room.isEmpty()) {
            *error = QStringLiteral("No Matrix room: the target's Room is empty");
            return std::nullopt;
        }
        // Room and transaction id are percent-encoded, so "!a:b" becomes "%21a%3Ab". Sending with
        // the same txnId again reaches the same path.
        r.Method = "PUT";
        r.Url = base(url) + "/_matrix/client/v3/rooms/" + QUrl::toPercentEncoding(room)
            + "/send/m.room.message/" + QUrl::toPercentEncoding(txnId);
        r.Body = json(QJsonObject { { QStringLiteral("msgtype"), QStringLiteral("m.text") },
            { QStringLiteral("body"), event.Text } });
        break;
    }
    case Kind::Slack:
        r.Body = json(QJsonObject { { QStringLiteral("text"), event.Text } });
        break;
    case Kind::Teams: {
        // The card goes inside the message's single attachment.
        const QJsonObject card {
            { QStringLiteral("$schema"),
                QStringLiteral("http://adaptivecards.io/schemas/adaptive-card.json") },
            { QStringLiteral("type"), QStringLiteral("AdaptiveCard") },
            { QStringLiteral("version"), QStringLiteral("1.4") },
            { QStringLiteral("body"),
                QJsonArray { QJsonObject { { QStringLiteral("type"), QStringLiteral("TextBlock") },
                    { QStringLiteral("text"), event.Text }, { QStringLiteral("wrap"), true } } } }
        };
        r.Body = json(QJsonObject { { QStringLiteral("type"), QStringLiteral("message") },
            { QStringLiteral("attachments"),
                QJsonArray {
                    QJsonObject { { QStringLiteral("contentType"),
                                      QStringLiteral("application/vnd.microsoft.card.adaptive") },
                        { QStringLiteral("contentUrl"), QJsonValue::Null },
                        { QStringLiteral("content"), card } } } } });
        break;
    }
    case Kind::Json:
        // time is the acknowledgement time for an acknowledgement and the first notification time
        // otherwise. Empty fields are kept, unlike Alertmanager's labels.
        r.Body = json(QJsonObject { { QStringLiteral("version"), QStringLiteral("1") },
            { QStringLiteral("id"), event.Id },
            { QStringLiteral("time"), rfc3339(event.Acknowledged ? event.EndsAt : event.StartsAt) },
            { QStringLiteral("kind"), alarmName }, { QStringLiteral("station"), event.Station },
            { QStringLiteral("sensor"), event.Sensor }, { QStringLiteral("text"), event.Text },
            { QStringLiteral("group"), event.Group }, { QStringLiteral("node"), event.Node },
            { QStringLiteral("state"),
                event.Acknowledged ? QStringLiteral("acknowledged") : QStringLiteral("raised") } });
        break;
    }
    return r;
}

// field starts as None and is set only for the first failing check: format, then URL, then user
// info in the URL, then the Matrix room, then the token file.
QString TWebhookFormat::Problem(const TWebhookTarget &target, Field *field)
{
    *field = Field::None;
    const QString format = target.Format.trimmed();
    const QString url = target.URL.trimmed();
    // Both empty means the target is not in use, which is not a problem.
    if (format.isEmpty() && url.isEmpty())
        return {};
    if (!Parse(format)) {
        *field = Field::Format;
        return QStringLiteral("Choose the service's format: %1")
            .arg(Names().join(QStringLiteral(", ")));
    }
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // An empty URL fails here as a URL problem once the format is known.
    if (url.isEmpty() || !u.isValid() || u.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *field = Field::URL;
        return QStringLiteral("The URL must be an http:// or https:// address with a host");
    }
    if (!u.userInfo().isEmpty()) {
        *field = Field::URL;
        return QStringLiteral("Put the user and password in a token file, not in the URL");
    }
    if (Parse(format) == Kind::Matrix && target.Room.trimmed().isEmpty()) {
        *field = Field::Room;
        return QStringLiteral(
            "A Matrix target needs its room (\"!id:server\" or \"#alias:server\")");
    }
    if (!target.TokenFile.trimmed().isEmpty()) {
        QString error;
        // The token file is read just as Send would read it, so a missing, shared or unreadable
        // file is caught before the target is kept.
        if (!TWebhookClient::ReadToken(target.TokenFile.trimmed(), &error)) {
            *field = Field::TokenFile;
            return error;
        }
    }
    return {};
}
