/*
 * Keeps the path and the on/off switch under one mutex, and writes each line by opening the file
 * in append mode, writing, flushing and closing it again.
 */
#include "app/TStatusLog.h"

#include <QFile>

void TStatusLog::Start(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_on = true;
}

void TStatusLog::Stop()
{
    QMutexLocker lock(&m_mutex);
    m_on = false;
}

bool TStatusLog::IsOn() const
{
    QMutexLocker lock(&m_mutex);
    return m_on;
}

QString TStatusLog::Path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

bool TStatusLog::Append(const QString &line)
{
    QMutexLocker lock(&m_mutex);
    // While off, a line counts as written, so callers report no error.
    if (!m_on)
        return true;
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    // A short write or a failed flush returns false.
    return file.write(bytes) == bytes.size() && file.flush();
}
