/*
 * Implements the line codec of the DDE link and the local-security checks around it. Outgoing
 * messages are built by makeLine from a verb and fields passed through escape. Incoming bytes are
 * cut into lines by takeLine, split and checked by parseLine, and each field is restored by
 * unescape, so every field, empty ones included, survives the round trip exactly. The remaining
 * functions serve connection setup: case-blind name comparison, socket paths, the greeting token,
 * and checks on TCP secrets and the files holding them.
 */
#include "links/dde/DdeProtocol.h"

#include "suite/RuntimeFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace DdeProtocol {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Value of one hex digit in either case, or -1 for any other character, which unescape treats as
// malformed.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A secret file holds one line: anything longer is not a secret file.
constexpr qint64 MaxSecretFileSize = 4096;

// Empty when no group or other permission bit is set; otherwise the complaint, with the permission
// bits as four octal digits, e.g. st_mode 0100644 gives 0644.
QString modeProblem(const QString &what, mode_t mode)
{
    if ((mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return QStringLiteral("%1 is open to its group or others (mode %2): make it 0600")
        .arg(what)
        .arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

// Empty fields become \e so they still take a place between blanks. Works on the UTF-8 bytes:
// bytes 0x80 and above pass unchanged, so "a b" gives a\sb and byte 0x01 gives \x01.
QByteArray escape(const QString &field)
{
    if (field.isEmpty())
        return QByteArrayLiteral("\\e");
    const QByteArray utf8 = field.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ' ':
            out += "\\s";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += hexDigits[u >> 4];
                out += hexDigits[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

// \e counts only as the whole field; inside a longer field it hits the unknown-escape case. An
// empty field comes from two blanks in a row or a blank at an end, so it is malformed.
std::optional<QString> unescape(QByteArrayView field)
{
    if (field == "\\e")
        return QString();
    if (field.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ')
            return std::nullopt;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i >= field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 's':
            bytes += ' ';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'x': {
            // Both digits must exist and be hex: \x4 at the end of a field or \x4G is malformed,
            // while \x41 gives A.
            const int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
            const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // Decodes the whole byte string at once, so an invalid or cut-off sequence, even one built
    // from \xHH escapes, sets hasError.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// E.g. verb REQUEST with fields 7 and "a b" gives "REQUEST 7 a\sb" and LF; with no fields, just
// the verb and LF.
QByteArray makeLine(QByteArrayView verb, const QStringList &fields)
{
    QByteArray line = verb.toByteArray();
    for (const QString &field : fields) {
        line += ' ';
        line += escape(field);
    }
    line += '\n';
    return line;
}

// Splits on every single blank, so a doubled or trailing blank yields an empty piece that unescape
// rejects, failing the whole line. E.g. "data 3 x" gives DATA, 3, x.
std::optional<QStringList> parseLine(QByteArrayView line)
{
    if (line.isEmpty())
        return std::nullopt;
    QStringList fields;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = line.indexOf(' ', start);
        if (end < 0)
            end = line.size();
        const QByteArrayView raw = line.sliced(start, end - start);
        if (fields.isEmpty()) {
            // The verb: ASCII letters only.
            if (raw.isEmpty())
                return std::nullopt;
            for (const char c : raw)
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                    return std::nullopt;
            fields.append(QString::fromLatin1(raw).toUpper());
        } else {
            std::optional<QString> field = unescape(raw);
            if (!field)
                return std::nullopt;
            fields.append(*field);
        }
        if (end == line.size())
            break;
        start = end + 1;
    }
    return fields;
}

// The limit counts the bytes before the LF, a CR included; with no LF yet, the unfinished rest is
// held to it too, so an endless line is caught early. E.g. "AB\r\nC" from pos 0 gives AB and pos
// 4.
TakeResult takeLine(
    const QByteArray &buffer, qsizetype &pos, qsizetype maxLength, QByteArrayView &line)
{
    const qsizetype eol = buffer.indexOf('\n', pos);
    if (eol < 0)
        return buffer.size() - pos > maxLength ? TakeResult::TooLong : TakeResult::NeedMore;
    if (eol - pos > maxLength)
        return TakeResult::TooLong;
    qsizetype stop = eol;
    if (stop > pos && buffer[stop - 1] == '\r')
        --stop;
    line = QByteArrayView(buffer.constData() + pos, stop - pos);
    pos = eol + 1;
    return TakeResult::Line;
}

// Only a to z move to A to Z; other letters keep their case, so the length never changes.
QString foldName(const QString &name)
{
    QString folded = name;
    for (QChar &c : folded)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(c.unicode() - 32);
    return folded;
}

bool sameName(const QString &a, const QString &b)
{
    return a.size() == b.size() && foldName(a) == foldName(b);
}

QString defaultSocketDirectory()
{
    return RuntimeFolder();
}

QString runtimeDirectoryProblem()
{
    return PrepareRuntimeFolder();
}

QString socketPath(const QString &directory, const QString &service)
{
    // E.g. directory D and service Plant give D/nbdde-plant, so services differing only in case
    // share one path.
    return directory + QStringLiteral("/nbdde-") + service.toLower();
}

QString processToken()
{
    // Built once per process on the first call, from two 64-bit random numbers in hex without
    // padding, so its length can vary.
    static const QString token = QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
    return token;
}

// SHA-256 gives 32 bytes on each side whatever the inputs' lengths; the empty test runs only after
// the loop, so refusing an empty secret takes the same time.
bool secretMatches(const QString &given, const QString &expected)
{
    // Digests of equal length, compared without an early exit.
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0 && !expected.isEmpty();
}

QString ownerOnlyProblem(const QString &path)
{
    struct stat status
    {
    };
    // stat follows symbolic links, so the mode checked belongs to the file linked to.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("%1 cannot be read: %2")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    return modeProblem(path, status.st_mode);
}

// Every failure goes through failed, which fills error only when the caller passed one. E.g.
// content " abc \r\nmore" gives abc: the first line, trimmed.
std::optional<QString> readSecretFile(const QString &path, QString *error)
{
    auto failed = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("the secret file %1").arg(reason);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    // The mode of the file that was opened, not of whatever the path names a moment later.
    struct stat status
    {
    };
    if (::fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return failed(QStringLiteral("%1 is not a regular file").arg(path));
    if (const QString problem = modeProblem(path, status.st_mode); !problem.isEmpty())
        return failed(problem);
    // The size comes from fstat and is checked before readAll, so an oversized file is never read.
    if (status.st_size > MaxSecretFileSize)
        return failed(
            QStringLiteral("%1 is longer than %2 bytes").arg(path).arg(MaxSecretFileSize));
    const QByteArray content = file.readAll();
    const qsizetype lineEnd = content.indexOf('\n');
    const QString secret
        = QString::fromUtf8(lineEnd < 0 ? content : content.first(lineEnd)).trimmed();
    if (secret.isEmpty())
        return failed(QStringLiteral("%1 holds no secret").arg(path));
    return secret;
}

} // namespace DdeProtocol
