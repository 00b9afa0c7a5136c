#pragma once

#include <QString>
#include <QStringList>

// The suite's users, kept in the suite configuration file (TSuiteConfig), one section each:
//
//   [Users\<name>]      "Users\" in any case, as the file's section names fold; the name
//                       itself compares with exact case
//   Password=<hex>      scrambled (TEncrypt, hexadecimal): the password, ":", 19 more characters
//   Access=<hex>        scrambled: the access code, ":", anything
//
// The access code's first character gives the access bits: "1" FULL, "2" READ-ONLY, "3" CUSTOM
// (the second character "1"/"2" sets bit 8/16; each of characters 3 to 11 that is "1" or "2" sets
// the first or second bit of its pair, 32/64 up to 2097152/4194304), anything else NONE.
//
// The file is read afresh on every question, so a user added while the program runs counts at
// once. An unreadable file has no users, and every login against it fails: the caller asks
// Names(&problem) to tell it from a file without users.
class TSuiteUsers final
{
public:
    enum AccessBit
    {
        NoneBit = 1,
        FullBit = 2,
        ReadOnlyBit = 4,
    };
    // Stored texts are unscrambled only this far: longer entries are cut, never a cost.
    static constexpr int ScrambledPrefix = 30;
    static inline const QString SectionPrefix = QStringLiteral("Users\\");
    // Always accepted, whatever the file holds; its login leaves the access bits as they were.
    static inline const QString BuiltInName = QStringLiteral("NimbrelDefault");
    static inline const QString BuiltInPassword = QStringLiteral("VwqglbbiRqvxrlq");

    struct Login
    {
        int AccessBits = 0;
        QString RawAccess; // the Access text as the file holds it
        bool KeepsBits = false; // the built-in account: AccessBits is meaningless
    };

    explicit TSuiteUsers(const QString &configPath);

    QString Path() const { return m_path; }

    // The file holds at least one user.
    bool UsersDefined() const;
    // The built-in user, or a user the file holds under exactly this name.
    bool IsUser(const QString &name) const;
    // Checks name and password; on success fills *login.
    bool CheckLogin(const QString &name, const QString &password, Login *login) const;
    // The users the file holds, in file order. With problem: why the file, which exists, cannot be
    // read (then no users); empty when it was read or is not there.
    QStringList Names(QString *problem = nullptr) const;
    // The access bits a login of the user would give; -1 when its Access entry is unusable.
    int AccessBitsOf(const QString &name) const;

    static int AccessBitsFromCode(const QByteArray &code);
    // "NONE", "FULL", "READ-ONLY" or "CUSTOM".
    static QString AccessName(int bits);
    // The part of a stored text's plain form before its first ":" (all of it without one);
    // false when the text is not a scrambled text at all.
    static bool PlainField(const QString &stored, QByteArray *field);

    // --- writing (the nbuser tool) ---

    // Why a name cannot be a user name (empty: it can).
    static QString NameProblem(const QString &name);
    // Why a password cannot be stored so that it is read back (empty: it can).
    static QString PasswordProblem(const QString &password);
    // Adds or replaces a user. An existing file keeps its owner, group and mode (a site may share
    // it with the console's account, 0640); a new file is created with mode 0600. When the owner
    // and group cannot be kept (not root, not the owner), nothing is written.
    bool Write(const QString &name, const QString &password, const QString &accessCode,
        QString *error) const;
    // Removes a user; false with *error when there is no such user or the file cannot be saved.
    bool Remove(const QString &name, QString *error) const;

private:
    QString m_path;
};
