#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

struct TEmailRec;

// One alarm e-mail as it goes on the wire: the envelope (sender and every recipient) and the
// message text with its headers. Composing checks every address, so nothing an operator typed
// or an alarm carried can add a header or a command: an address with a line break or another
// control character is refused, and line breaks in the alarm text become spaces.
class TMailMessage final
{
public:
    static inline const QString Subject = QStringLiteral("NBAlarm");
    // A longer subject is cut; the whole alarm text is the body anyway.
    static constexpr int MaxSubjectLength = 200;

    // The message for an alarm text, or nothing with the reason in *error. date is its Date
    // header; messageId its Message-ID (a new one when it is not one, see IsMessageId).
    // From is the sender and the reply-to address; To and Cc are address lists separated by
    // semicolons (or commas); empty entries are skipped. The subject is Subject when empty;
    // line breaks in it become spaces, runs of blanks one space, it is cut to MaxSubjectLength
    // characters, and a subject that is not plain ASCII goes as RFC 2047
    // encoded words, as display names do.
    static std::optional<TMailMessage> Compose(const TEmailRec &settings, const QString &text,
        QString *error, const QString &subject = {},
        const QDateTime &date = QDateTime::currentDateTime(), const QString &messageId = {});

    // A new Message-ID, "<unique@domain>" with the domain of the sender's address (or
    // "localhost" where From holds no usable address).
    static QString NewMessageId(const TEmailRec &settings);
    // Whether text can go as a Message-ID header as it is: "<...>" of visible ASCII, no blank.
    static bool IsMessageId(const QString &text);

    // The bare addresses of an address list ("Name <a@b>; c@d" gives a@b and c@d), or nothing
    // with the reason in *error. field names the list in the reason.
    static std::optional<QStringList> ParseAddressList(
        const QString &list, const QString &field, QString *error);

    // The alarm text as the body's one line: line breaks and control characters become spaces.
    static QString OneLine(const QString &text);

    QString Sender; // the envelope's sender (the bare From address)
    QStringList Recipients; // every To and Cc address, To first
    QByteArray Content; // headers and body, CRLF line ends, quoted-printable UTF-8 body

private:
    TMailMessage() = default;
};
