#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The users of the web face beyond the loopback: a file of lines "user:hash", the hash in
// crypt(3) form (yescrypt, SHA-512, ... as `mkpasswd` or `openssl passwd -6` write them),
// checked with libxcrypt. Blank lines and lines starting with '#' are skipped.
//
// A hash takes some milliseconds to check on purpose: a credential that passed is remembered
// (its SHA-256 only) so that a page refreshing every 2 s costs one check, not one per request.
class TWebPasswords final
{
public:
    static constexpr int RememberedCredentials = 64;

    // Reads the file; false with the reason when it cannot be read or holds no user.
    bool Load(const QString &path, QString *problem);
    int UserCount() const { return int(m_hashes.size()); }

    // Whether an Authorization header value ("Basic base64(user:password)") names a user of
    // the file with the right password.
    bool Accepts(const QByteArray &authorization);
    // The password's check against one crypt(3) hash.
    static bool Matches(const QByteArray &password, const QByteArray &hash);

private:
    QHash<QString, QByteArray> m_hashes;
    QSet<QByteArray> m_accepted;
};
