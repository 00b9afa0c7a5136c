/*
 * Reads and writes the suite's users, each kept as a [Users\<name>] section of the suite
 * configuration file with scrambled Password and Access values. Every query reloads the file from
 * disk, so changes made by another program show at once and nothing is cached between calls. Write
 * checks the name, password and access code, scrambles them with TEncrypt and saves through
 * saveKeepingAccess. Remove erases the section the same way. CheckLogin and AccessBitsOf both
 * decode values through PlainField, and AccessBitsFromCode turns the decoded access code into
 * bits.
 */
#include "suite/TSuiteUsers.h"

#include "suite/TEncrypt.h"
#include "suite/TProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PasswordKey = QStringLiteral("Password");
const QString AccessKey = QStringLiteral("Access");
// What follows a stored password's ":"; only its length matters.
constexpr int PasswordFillLength = 19;

// The file as it is now; an unreadable file reads as an empty one, and *problem says why.
TProfileFile loaded(const QString &path, QString *problem = nullptr)
{
    TProfileFile file(path);
    QString error;
    if (!file.load(&error)) {
        // Clearing the content makes a file that failed to load list no users, instead of whatever
        // was read before the failure.
        file.setContent({});
        if (problem)
            *problem = error.isEmpty() ? QStringLiteral("unknown error") : error;
    }
    return file;
}

QStringList userNames(const TProfileFile &file)
{
    QStringList names;
    for (const QString &section : file.sectionNames()) {
        // The prefix in any case, as the file looks sections up; the name keeps its case.
        if (section.startsWith(TSuiteUsers::SectionPrefix, Qt::CaseInsensitive)
            && section.size() > TSuiteUsers::SectionPrefix.size()) {
            const QString name = section.mid(TSuiteUsers::SectionPrefix.size());
            // Two sections that give the same name are listed once, so duplicates never reach the
            // callers.
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names;
}

// Writes the file atomically. An existing file keeps its owner, group and mode: the new copy gets
// them before any byte is written, and replaces the old one only when it has them all. A new
// file is the owner's only (TProfileFile::save).
bool saveKeepingAccess(const TProfileFile &file, QString *error)
{
    struct stat before = {};
    // A file that does not exist yet has no owner or mode to keep, so TProfileFile::save makes it.
    if (::stat(QFile::encodeName(file.fileName()).constData(), &before) != 0)
        return file.save(error);
    QSaveFile out(file.fileName());
    // Cancelling leaves the old file untouched. error must not be null on this path.
    auto fail = [&](const QString &reason) {
        *error = reason;
        out.cancelWriting();
        return false;
    };
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    // Owner and group are set on the temporary copy before the rename, so the file never appears
    // with another owner, even briefly.
    if (::fchown(out.handle(), before.st_uid, before.st_gid) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return fail(QStringLiteral("%1 cannot keep its owner (uid %2) and group (gid %3): %4")
                        .arg(file.fileName())
                        .arg(before.st_uid)
                        .arg(before.st_gid)
                        .arg(reason));
    }
    // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky bits,
    // and drops the file type bits.
    if (::fchmod(out.handle(), before.st_mode & 07777) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return fail(QStringLiteral("%1 cannot keep its mode %2: %3")
                        .arg(file.fileName())
                        .arg(before.st_mode & 07777, 4, 8, QLatin1Char('0'))
                        .arg(reason));
    }
    const QByteArray bytes = file.content();
    if (out.write(bytes) != bytes.size())
        return fail(out.errorString());
    // commit renames the copy over the old file only when every write succeeded.
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

TSuiteUsers::TSuiteUsers(const QString &configPath)
    : m_path(configPath)
{ }

bool TSuiteUsers::UsersDefined() const
{
    return !Names().isEmpty();
}

bool TSuiteUsers::IsUser(const QString &name) const
{
    // The built-in name counts as a user even when the file holds no users at all.
    return name == BuiltInName || Names().contains(name);
}

QStringList TSuiteUsers::Names(QString *problem) const
{
    return userNames(loaded(m_path, problem));
}

int TSuiteUsers::AccessBitsOf(const QString &name) const
{
    const TProfileFile file = loaded(m_path);
    const QString section = SectionPrefix + name;
    QByteArray code;
    if (!file.valueExists(section, AccessKey)
        || !PlainField(file.readString(section, AccessKey), &code))
        return -1;
    return AccessBitsFromCode(code);
}

bool TSuiteUsers::CheckLogin(const QString &name, const QString &password, Login *login) const
{
    const TProfileFile file = loaded(m_path);
    // Names compare with case, so a login as "Admin" does not match a section written as "admin".
    if (name != BuiltInName && !userNames(file).contains(name))
        return false;
    // With a wrong password the built-in name falls through and is checked like any other user in
    // the file.
    if (name == BuiltInName && password == BuiltInPassword) {
        *login = Login { 0, {}, true };
        return true;
    }
    const QString section = SectionPrefix + name;
    // A missing or empty entry is a damaged user, never an account without a password.
    const QString storedPassword = file.readString(section, PasswordKey);
    QByteArray plainPassword;
    // The password is compared byte by byte as UTF-8 with the field read before the first ":".
    if (storedPassword.isEmpty() || !PlainField(storedPassword, &plainPassword)
        || plainPassword != password.toUtf8())
        return false;
    if (!file.valueExists(section, AccessKey))
        return false;
    const QString storedAccess = file.readString(section, AccessKey);
    QByteArray code;
    if (!PlainField(storedAccess, &code))
        return false;
    *login = Login { AccessBitsFromCode(code), storedAccess, false };
    return true;
}

bool TSuiteUsers::PlainField(const QString &stored, QByteArray *field)
{
    QByteArray bytes;
    // Only the first 2 * ScrambledPrefix characters are decoded, so whatever follows, such as the
    // fill, is never read.
    if (!TEncrypt::IsText(stored) || !TEncrypt::FromText(stored.left(2 * ScrambledPrefix), &bytes))
        return false;
    const QByteArray plain = TEncrypt().Unscramble(bytes);
    const qsizetype colon = plain.indexOf(':');
    *field = colon < 0 ? QByteArray() : plain.left(colon);
    return true;
}

int TSuiteUsers::AccessBitsFromCode(const QByteArray &code)
{
    // Only the first character chooses the kind: "1" gives FullBit, "2" gives ReadOnlyBit, and
    // anything else that is not "3" gives NoneBit.
    if (code.startsWith('1'))
        return FullBit;
    if (code.startsWith('2'))
        return ReadOnlyBit;
    if (!code.startsWith('3'))
        return NoneBit;
    int bits = 0;
    if (code.size() > 1 && (code[1] == '1' || code[1] == '2'))
        bits |= code[1] == '1' ? 8 : 16;
    // Characters 3 to 11 (1-based) each own a pair of bits, from 32/64 up.
    for (int i = 2; i < 11 && i < code.size(); ++i) {
        // Position i owns bits 2(i−2)+5 and the next one. For "3121", character 1 adds 8, i=2
        // ("2") adds 64, and i=3 ("1") adds 128, for 200 in all.
        const int first = 1 << (2 * (i - 2) + 5);
        if (code[i] == '1')
            bits |= first;
        else if (code[i] == '2')
            bits |= first << 1;
    }
    return bits;
}

QString TSuiteUsers::AccessName(int bits)
{
    // NONE is checked before FULL, so bits holding both read as NONE.
    if (bits == 0 || (bits & NoneBit))
        return QStringLiteral("NONE");
    if (bits & FullBit)
        return QStringLiteral("FULL");
    if (bits & ReadOnlyBit)
        return QStringLiteral("READ-ONLY");
    return QStringLiteral("CUSTOM");
}

// --- writing -------------------------------------------------------------------------------

QString TSuiteUsers::NameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("the user name is empty");
    if (name.trimmed() != name)
        return QStringLiteral("the user name starts or ends with a blank");
    for (const QChar ch : name) {
        // Control characters, "]" and "\" cannot be written into a section name. Surrogates are
        // refused as well.
        if (ch.unicode() < 0x20 || ch == QLatin1Char(']') || ch == QLatin1Char('\\')
            || ch.isSurrogate())
            return QStringLiteral("the user name holds a character a section name cannot hold");
    }
    return {};
}

QString TSuiteUsers::PasswordProblem(const QString &password)
{
    // The plain form is read up to its first ":" within the first 30 bytes.
    if (password.contains(QLatin1Char(':')))
        return QStringLiteral("the password holds a \":\"");
    // The password plus its ":" must fit within ScrambledPrefix bytes, so that PlainField finds
    // the colon in the part it decodes.
    if (password.toUtf8().size() >= ScrambledPrefix)
        return QStringLiteral("the password is longer than %1 bytes").arg(ScrambledPrefix - 1);
    return {};
}

bool TSuiteUsers::Write(
    const QString &name, const QString &password, const QString &accessCode, QString *error) const
{
    *error = NameProblem(name);
    if (error->isEmpty())
        *error = PasswordProblem(password);
    // The access code is stored followed by ":", so a ":" inside it would cut it short when read.
    if (error->isEmpty() && accessCode.contains(QLatin1Char(':')))
        *error = QStringLiteral("the access code holds a \":\"");
    if (!error->isEmpty())
        return false;
    TProfileFile file(m_path);
    // A missing file starts out empty, but an existing file that fails to load stops the write, so
    // its other contents are never overwritten.
    if (QFileInfo::exists(m_path) && !file.load(error))
        return false;
    for (const QString &other : userNames(file)) {
        // The file's sections compare without case: such a pair would read as one.
        if (other != name && other.compare(name, Qt::CaseInsensitive) == 0) {
            *error = QStringLiteral("the user %1 differs from it only in case").arg(other);
            return false;
        }
    }
    QByteArray fill(PasswordFillLength, Qt::Uninitialized);
    // Each byte of the fill is a random capital letter from A to Z.
    for (char &ch : fill)
        ch = char('A' + QRandomGenerator::system()->bounded(26));
    const TEncrypt cipher;
    const QString section = SectionPrefix + name;
    file.writeString(
        section, PasswordKey, TEncrypt::ToText(cipher.Scramble(password.toUtf8() + ':' + fill)));
    file.writeString(
        section, AccessKey, TEncrypt::ToText(cipher.Scramble(accessCode.toUtf8() + ':')));
    // The folder of a new file is created first, so a first user can be written where no
    // configuration folder exists yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return saveKeepingAccess(file, error);
}

bool TSuiteUsers::Remove(const QString &name, QString *error) const
{
    TProfileFile file(m_path);
    // Unlike Write, a missing file is an error here, because there is no user to remove.
    if (!file.load(error))
        return false;
    const QStringList names = userNames(file);
    if (!names.contains(name)) {
        *error = QStringLiteral("no user %1").arg(name);
        return false;
    }
    for (const QString &other : names) {
        // Erasing a section erases every section of that name in any case.
        if (other != name && other.compare(name, Qt::CaseInsensitive) == 0) {
            *error = QStringLiteral("the user %1 differs from it only in case: edit the file")
                         .arg(other);
            return false;
        }
    }
    file.eraseSection(SectionPrefix + name);
    return saveKeepingAccess(file, error);
}
