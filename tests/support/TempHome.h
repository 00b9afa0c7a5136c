#pragma once

#include <QString>
#include <QTemporaryDir>

// A throw-away suite home directory for one test: path() ends in "/" like the real home.
class TempHome final
{
public:
    TempHome();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const;
    // Writes a file below the home (sub-folders are created); returns its full path.
    QString writeFile(const QString &relative, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};
