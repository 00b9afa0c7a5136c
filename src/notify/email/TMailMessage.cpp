/*
 * Builds the raw text of an alarm e-mail and the addresses it goes from and to, without any
 * network work. Compose parses From, To and Cc into mailboxes, then writes the headers in a fixed
 * order: Date, From, Reply-To, To, Cc, Subject, Message-ID and the MIME headers, then a blank line
 * and the body. It rejects control characters, entries that are not addresses, an empty or
 * multiple From, and a message with no recipients. Non-ASCII display names and subjects become RFC
 * 2047 encoded words, long headers are folded, and the body is one line of quoted-printable UTF-8.
 * NewMessageId and IsMessageId make and check the ids kept with each job.
 */
#include "notify/email/TMailMessage.h"

#include "core/TEmailRec.h"

#include <QUuid>

namespace {

struct Mailbox
{
    QString Display; // as typed, without the angle brackets; may be empty
    QString Address; // the bare address
};

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    // C0 controls, DEL, C1 controls and the Unicode line and paragraph separators: any of them
    // could split or corrupt a header line.
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029;
}

bool hasControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isControl);
}

// Splits at semicolons and commas that stand outside quotes and angle brackets.
QStringList splitEntries(const QString &list)
{
    QStringList entries;
    QString current;
    bool quoted = false;
    int angle = 0;
    for (const QChar c : list) {
        // A quote toggles even inside angle brackets, and a > with no open < is ignored, so angle
        // never goes below zero.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<'))
            ++angle;
        else if (!quoted && c == QLatin1Char('>') && angle > 0)
            --angle;
        // Example: "\"Doe, J\" <j@x>; k@y" splits into "\"Doe, J\" <j@x>" and " k@y"; the comma
        // inside the quotes stays.
        if (!quoted && angle == 0 && (c == QLatin1Char(';') || c == QLatin1Char(','))) {
            entries.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    // The last piece is always appended, so an empty list gives one empty entry, which
    // parseMailboxes skips.
    entries.append(current);
    return entries;
}

bool isAddress(const QString &address)
{
    // lastIndexOf gives -1 when there is no @. At least one character is needed on each side of
    // the last @, so "@b" and "a@" fail and "a@b" passes.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"')
            || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

std::optional<QList<Mailbox>> parseMailboxes(
    const QString &list, const QString &field, QString *error)
{
    QList<Mailbox> boxes;
    const QStringList entries = splitEntries(list);
    for (int i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        if (entry.isEmpty())
            continue; // "a@b;" or "a@b;;c@d": nothing to send to
        // Checked on the untrimmed entry, because trimmed() would strip a trailing line break and
        // hide it; entry numbers count from 1 and include skipped empty entries.
        if (hasControl(entries[i])) {
            *error = QStringLiteral("%1 entry %2 holds a line break or control character")
                         .arg(field)
                         .arg(i + 1);
            return std::nullopt;
        }
        Mailbox box;
        // The last < is used. An entry not ending in > is taken whole as a bare address, and then
        // fails isAddress if it holds brackets or spaces.
        const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
        if (open >= 0 && entry.endsWith(QLatin1Char('>'))) {
            box.Display = entry.left(open).trimmed();
            // Example: "Ann <a@b>" has open 4 and size 9, so Address is mid(5, 3) = "a@b" and
            // Display is "Ann".
            box.Address = entry.mid(open + 1, entry.size() - open - 2).trimmed();
        } else {
            box.Address = entry;
        }
        if (!isAddress(box.Address)) {
            *error = QStringLiteral("%1 entry %2 is not an e-mail address: %3")
                         .arg(field)
                         .arg(i + 1)
                         .arg(entry);
            return std::nullopt;
        }
        boxes.append(box);
    }
    return boxes;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// A text as RFC 2047 encoded words: pieces of at most piece bytes (45 at most, so that no word
// grows past 75 characters), cut only where a character begins.
QByteArray encodedWords(const QString &text, const QByteArray &separator, qsizetype piece = 45)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArrayList words;
    qsizetype from = 0;
    while (from < utf8.size()) {
        // 45 bytes encode to 60 Base64 characters, or 72 with "=?UTF-8?B?" and "?=". A cut landing
        // on a continuation byte (10xxxxxx) moves back to where that character starts, so a piece
        // may be shorter but never splits a UTF-8 sequence.
        qsizetype to = qMin(from + piece, utf8.size());
        while (to < utf8.size() && (static_cast<unsigned char>(utf8[to]) & 0xc0) == 0x80)
            --to;
        words.append("=?UTF-8?B?" + utf8.mid(from, to - from).toBase64() + "?=");
        from = to;
    }
    return words.join(separator);
}

// A display name that is not plain ASCII as RFC 2047 encoded words.
QByteArray encodedDisplay(const QString &display)
{
    if (isAscii(display))
        return display.toLatin1();
    QString name = display;
    // Surrounding quotes are dropped before encoding, since they would otherwise become part of
    // the encoded name.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return encodedWords(name, " ");
}

// "Subject: ..." on one line, or folded where a long one has spaces; a subject that is not
// plain ASCII, or that looks like an encoded word itself, as encoded words on lines of their
// own.
QByteArray subjectHeader(const QString &subject)
{
    QByteArray header = "Subject:";
    if (!isAscii(subject) || subject.contains(QLatin1String("=?")))
        // 39 bytes make a 64-character word: "Subject: " and one word within 78 characters.
        return header + ' ' + encodedWords(subject, "\r\n ", 39) + "\r\n";
    // lineLength starts at 8 for "Subject:", and each word adds 1 for its space. A word moves to a
    // continuation line when it would pass 78. The first word is never moved, and no word is
    // split, so one very long word makes a longer line.
    qsizetype lineLength = header.size();
    bool wordOnLine = false;
    for (const QString &word : subject.split(QLatin1Char(' '))) {
        if (wordOnLine && lineLength + 1 + word.size() > 78) {
            header += "\r\n";
            lineLength = 0;
        }
        // toLatin1 loses nothing here, because only ASCII subjects reach this loop.
        header += ' ' + word.toLatin1();
        lineLength += 1 + word.size();
        wordOnLine = true;
    }
    return header + "\r\n";
}

QByteArray mailboxText(const Mailbox &box)
{
    if (box.Display.isEmpty())
        return box.Address.toUtf8();
    return encodedDisplay(box.Display) + " <" + box.Address.toUtf8() + '>';
}

// "Name: a, b, ..." folded so that no line grows much past 78 characters.
QByteArray addressHeader(const char *name, const QList<Mailbox> &boxes)
{
    QByteArray header = QByteArray(name) + ": ";
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QByteArray text = mailboxText(boxes[i]);
        if (i > 0) {
            header += ',';
            // Counts the comma already added, the space and the next mailbox from the start of the
            // current line. Over 76, the mailbox goes to a continuation line that begins with the
            // space.
            if (header.size() - lineStart + 1 + text.size() > 76) {
                header += "\r\n";
                lineStart = header.size();
            }
            header += ' ';
        }
        header += text;
    }
    return header + "\r\n";
}

// Quoted-printable (RFC 2045) with soft line breaks: the body stays one line once decoded,
// however long it is, and no encoded line exceeds 76 characters.
QByteArray quotedPrintable(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2 + 8);
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool last = i == bytes.size() - 1;
        // A space is literal except as the last byte, where trailing whitespace could be lost in
        // transit. '=' and bytes outside 33..126 take three characters: 0xC3 becomes "=C3".
        const bool literal = (b >= 33 && b <= 126 && b != '=') || (b == ' ' && !last);
        const int width = literal ? 1 : 3;
        // Content stops at 75 so the "=" of the soft break keeps each line within 76.
        if (lineLength + width > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        if (literal) {
            out += char(b);
        } else {
            out += '=';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        lineLength += width;
    }
    return out;
}

} // namespace

QString TMailMessage::OneLine(const QString &text)
{
    QString line = text;
    // Characters are replaced one for one, so the length and positions are unchanged.
    for (QChar &c : line) {
        if (isControl(c))
            c = QLatin1Char(' ');
    }
    return line;
}

std::optional<QStringList> TMailMessage::ParseAddressList(
    const QString &list, const QString &field, QString *error)
{
    const std::optional<QList<Mailbox>> boxes = parseMailboxes(list, field, error);
    if (!boxes)
        return std::nullopt;
    QStringList addresses;
    for (const Mailbox &box : *boxes)
        addresses.append(box.Address);
    return addresses;
}

QString TMailMessage::NewMessageId(const TEmailRec &settings)
{
    // A parse error is ignored here: a From that does not parse just gives the localhost domain.
    QString ignored;
    const std::optional<QList<Mailbox>> from
        = parseMailboxes(settings.From, QStringLiteral("From"), &ignored);
    QString domain = QStringLiteral("localhost");
    if (from && !from->isEmpty()) {
        const QString &address = from->constFirst().Address;
        const QString candidate = address.mid(address.lastIndexOf(QLatin1Char('@')) + 1);
        // The domain is used only if it would itself form a valid id, so non-ASCII or bracket
        // characters fall back to localhost.
        if (IsMessageId(QLatin1Char('<') + candidate + QLatin1Char('>')))
            domain = candidate;
    }
    return QLatin1Char('<') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@')
        + domain + QLatin1Char('>');
}

bool TMailMessage::IsMessageId(const QString &text)
{
    // With the brackets, length 3 to 250 is accepted, "<x>" being the shortest; inner characters
    // must be printable ASCII other than space, < and >.
    if (text.size() < 3 || text.size() > 250 || !text.startsWith(QLatin1Char('<'))
        || !text.endsWith(QLatin1Char('>')))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        const char16_t u = text[i].unicode();
        if (u <= 0x20 || u >= 0x7f || u == '<' || u == '>')
            return false;
    }
    return true;
}

std::optional<TMailMessage> TMailMessage::Compose(const TEmailRec &settings, const QString &text,
    QString *error, const QString &subject, const QDateTime &date, const QString &messageId)
{
    const auto from = parseMailboxes(settings.From, QStringLiteral("From"), error);
    if (!from)
        return std::nullopt;
    if (from->isEmpty()) {
        *error = QStringLiteral("No sender address: From is empty");
        return std::nullopt;
    }
    if (from->size() > 1) {
        *error = QStringLiteral("From holds more than one address");
        return std::nullopt;
    }
    const auto to = parseMailboxes(settings.To, QStringLiteral("To"), error);
    if (!to)
        return std::nullopt;
    const auto cc = parseMailboxes(settings.Cc, QStringLiteral("Cc"), error);
    if (!cc)
        return std::nullopt;
    if (to->isEmpty() && cc->isEmpty()) {
        *error = QStringLiteral("No recipient address: To and Cc are empty");
        return std::nullopt;
    }

    TMailMessage message;
    // Sender and Recipients hold bare addresses, To before Cc; display names appear only in the
    // headers.
    message.Sender = from->constFirst().Address;
    for (const QList<Mailbox> *list : { &*to, &*cc })
        for (const Mailbox &box : *list)
            message.Recipients.append(box.Address);

    QByteArray &m = message.Content;
    m += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += addressHeader("From", *from);
    // Reply-To repeats the From mailbox.
    m += addressHeader("Reply-To", *from);
    if (!to->isEmpty())
        m += addressHeader("To", *to);
    if (!cc->isEmpty())
        m += addressHeader("Cc", *cc);
    // Cut to MaxSubjectLength UTF-16 units after collapsing whitespace. A cut that leaves half a
    // surrogate pair drops it, so no lone surrogate reaches the UTF-8 encoder.
    QString oneLine = OneLine(subject).simplified().left(MaxSubjectLength);
    if (!oneLine.isEmpty() && oneLine.back().isHighSurrogate())
        oneLine.chop(1);
    m += subjectHeader(oneLine.isEmpty() ? Subject : oneLine);
    // An invalid or empty stored id is replaced here, so every composed message carries a
    // Message-ID.
    const QString id = IsMessageId(messageId) ? messageId : NewMessageId(settings);
    m += "Message-ID: " + id.toLatin1() + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    m += "\r\n";
    // The body is made one line (controls become spaces), then UTF-8 and quoted-printable; the
    // final CRLF ends that only line.
    m += quotedPrintable(OneLine(text).toUtf8()) + "\r\n";
    return message;
}
