#pragma once

#include "core/TWebhookRec.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How each service takes an alarm: the request the web hook sender makes for one target and one
// event. Texts reach the body through a JSON writer (never pasted into it); a header value that
// would hold a line break is refused.
//
//   alertmanager  POST <URL>/api/v2/alerts   [{labels, annotations.summary, startsAt, endsAt,
//                                              generatorURL}]
//   ntfy          POST <URL>                 the text; Title, Priority, Tags headers
//   matrix        PUT  <URL>/_matrix/client/v3/rooms/<Room>/send/m.room.message/<txnId>
//   slack         POST <URL>                 {"text": ...} (also Mattermost, Rocket.Chat)
//   teams         POST <URL>                 one Adaptive Card message
//   json          POST <URL>                 the schema of docs/webhooks.md
class TWebhookFormat final
{
public:
    enum class Kind
    {
        Alertmanager,
        Ntfy,
        Matrix,
        Slack,
        Teams,
        Json
    };

    // What is posted: an alarm raised, or (Alertmanager and JSON only) its acknowledgement.
    struct Event
    {
        QString Id; // the same for an alarm's raised and acknowledged posts
        quint8 Kind = 0;
        QString Station;
        QString Sensor;
        QString Text;
        QString Group;
        QString Node; // the computer the console runs on
        QDateTime StartsAt; // when the alarm was notified first
        QDateTime EndsAt; // acknowledged: when
        bool Acknowledged = false;
        QString PageUrl; // the console's web page; empty when not served

        friend bool operator==(const Event &, const Event &) = default;
    };

    struct Request
    {
        QByteArray Method;
        QByteArray Url;
        QList<QByteArray> Headers; // "Name: value"
        QByteArray Body;
    };

    // The names the settings file spells ("alertmanager", ...), in Kind's order.
    static const QStringList &Names();
    // The format a name gives (case does not matter), or nothing.
    static std::optional<Kind> Parse(const QString &name);
    // Whether the format is told about acknowledgements (Alertmanager resolves, JSON states).
    static bool TakesAcknowledgements(Kind kind)
    {
        return kind == Kind::Alertmanager || kind == Kind::Json;
    }
    // critical for HighHigh, LowLow, NoData and NoApp; warning for the rest.
    static bool Critical(quint8 alarmKind);

    // The request for target and event (txnId: the Matrix transaction), or nothing with the
    // reason in *error (an unknown format, a URL that is not http(s), no room, a line break
    // in a header value). The credential is added by the client.
    static std::optional<Request> Make(
        const TWebhookTarget &target, const Event &event, const QString &txnId, QString *error);

    // What the settings dialog checks of a target before it keeps it: the field at fault and
    // why; Field::None with an empty text when the target is fine or not used (no format and
    // no URL). A token file must exist and be private to its owner.
    enum class Field
    {
        None,
        Format,
        URL,
        TokenFile,
        Room
    };
    static QString Problem(const TWebhookTarget &target, Field *field);

    // The target as status lines and the journal name it: "slack https://hooks.example.com"
    // (scheme, host and port only: a hook's path or query may be its secret).
    static QString Shown(const TWebhookTarget &target);
    // Where the senders tell servers apart: "https://host:port" in lower case.
    static QString ServerKey(const QString &url);
};
