/*
 * Loads user:hash lines into a map and checks Basic credentials against them with crypt_r. It
 * keeps the SHA-256 of each header that passed, so a repeated header skips crypt_r. Load clears
 * both the map and the set, so a reload forgets every remembered credential.
 */
#include "web/TWebPasswords.h"

#include <QCryptographicHash>
#include <QFile>
#include <crypt.h>
#include <memory>

bool TWebPasswords::Load(const QString &path, QString *problem)
{
    m_hashes.clear();
    m_accepted.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("the password file %1 cannot be read (%2)")
                           .arg(path, file.errorString());
        return false;
    }
    while (!file.atEnd()) {
        // Each line is read up to the bound; the rest of an over-long line comes back as the next
        // line and is parsed on its own.
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype colon = line.indexOf(':');
        // A line needs a non-empty user and a non-empty hash, so ":h", "u:" and lines without a
        // colon are skipped; a repeated user keeps its last hash.
        if (colon <= 0 || colon == line.size() - 1)
            continue;
        m_hashes.insert(QString::fromUtf8(line.left(colon)), line.mid(colon + 1));
    }
    if (m_hashes.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("the password file %1 names no user").arg(path);
        return false;
    }
    return true;
}

bool TWebPasswords::Matches(const QByteArray &password, const QByteArray &hash)
{
    // make_unique value-initializes the crypt_data, so each check starts from zeroed state of its
    // own.
    auto data = std::make_unique<crypt_data>();
    const char *result = crypt_r(password.constData(), hash.constData(), data.get());
    // A failed crypt_r gives null or a text starting with '*', which no stored hash equals.
    if (!result || *result == '*')
        return false;
    const QByteArray computed(result);
    if (computed.size() != hash.size())
        return false;
    // Every byte is compared, whatever the position of the first difference.
    unsigned char differ = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        differ |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return differ == 0;
}

bool TWebPasswords::Accepts(const QByteArray &authorization)
{
    if (!authorization.startsWith("Basic ") || authorization.size() > 4096)
        return false;
    // The whole header is hashed, so another password or other spacing for the same user is a
    // different entry.
    const QByteArray digest = QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
    if (m_accepted.contains(digest))
        return true;
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    if (colon <= 0)
        return false;
    const auto hash = m_hashes.constFind(QString::fromUtf8(decoded.left(colon)));
    if (hash == m_hashes.cend() || !Matches(decoded.mid(colon + 1), *hash))
        return false;
    // At RememberedCredentials entries the set is emptied at once rather than trimmed, and later
    // headers pass through crypt_r again.
    if (m_accepted.size() >= RememberedCredentials)
        m_accepted.clear();
    m_accepted.insert(digest);
    return true;
}
