#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The wire format of our DDE conversations (docs/dde-protocol.md): one line per message, UTF-8,
// ended by LF; fields separated by one blank; every field escaped so that it holds no blank and
// no control character.
namespace DdeProtocol {

constexpr int Version = 1;
// Client side: how long a connect or a transaction may take.
constexpr int DefaultTimeoutMs = 10000;
constexpr quint16 DefaultTcpPort = 24731;
constexpr qsizetype DefaultMaxLineLength = 64 * 1024;
// The only data format: text.
inline QString textFormat()
{
    return QStringLiteral("TEXT");
}

// "\\" for a backslash, "\s" blank, "\t" tab, "\n" LF, "\r" CR, "\xHH" other control
// characters, and "\e" for the empty field.
QByteArray escape(const QString &field);
// Nothing when the field is malformed: an unknown escape, a raw control character or blank,
// or bytes that are not UTF-8.
std::optional<QString> unescape(QByteArrayView field);

// The line for a verb and its fields, with the LF.
QByteArray makeLine(QByteArrayView verb, const QStringList &fields = {});
// The verb (upper-cased) followed by the unescaped fields; nothing when malformed.
std::optional<QStringList> parseLine(QByteArrayView line);

enum class TakeResult
{
    NeedMore,
    Line,
    TooLong
};
// Finds the next complete line of buffer from pos on (without its LF and a CR before it) and
// moves pos behind it; line points into buffer. A line, or the unfinished rest of one, longer
// than maxLength gives TooLong. Callers drop the consumed bytes once, after the last line.
TakeResult takeLine(
    const QByteArray &buffer, qsizetype &pos, qsizetype maxLength, QByteArrayView &line);

// ASCII letters upper-cased: DDE names compare without regard to case.
QString foldName(const QString &name);
bool sameName(const QString &a, const QString &b);

// Where services put their local sockets and clients look for them: the user's runtime folder
// ($XDG_RUNTIME_DIR, else its fallback; see suite/RuntimeFolder.h).
QString defaultSocketDirectory();
// Makes that folder ready for a service's socket (created 0700 when missing); why it cannot hold
// one (another user's, open to others, ...), or nothing.
QString runtimeDirectoryProblem();
// The local socket of a service: "<directory>/nbdde-<service in lower case>".
QString socketPath(const QString &directory, const QString &service);

// Identifies this process in its greetings, so that a server can refuse its own program.
QString processToken();

// Whether the secret a TCP client gave is the expected one. The time taken tells nothing about
// how much of it was right, nor about the expected secret's length. An empty secret never matches.
bool secretMatches(const QString &given, const QString &expected);
// Why others than the owner of the file may read or write it ("... is readable by its group or
// others (mode 0644)"), or nothing when only its owner may.
QString ownerOnlyProblem(const QString &path);
// The shared secret kept in a file: its first line, blanks around it dropped. Nothing, with the
// reason in error, when the file cannot be read, holds no secret, or its group or others may
// read or write it.
std::optional<QString> readSecretFile(const QString &path, QString *error = nullptr);

} // namespace DdeProtocol
