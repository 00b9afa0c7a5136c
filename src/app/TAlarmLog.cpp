#include "app/TAlarmLog.h"

#include <QDir>

TAlarmLog::TAlarmLog(const QString &directory, StatusSink status)
    : m_dayFile(QStringLiteral("yyyymmdd"), QStringLiteral(".ALM"), directory)
    , m_status(std::move(status))
{ }

TAlarmLog::~TAlarmLog() = default;

bool TAlarmLog::EnsureDirectory(const QString &directory)
{
    return QDir(directory).exists() || QDir().mkpath(directory);
}

QString TAlarmLog::FileNameFor(SuiteTime t)
{
    QMutexLocker lock(&m_mutex);
    return m_dayFile.NameAt(t);
}

void TAlarmLog::open()
{
    m_file.setFileName(m_dayFile.Name());
    // Append to the day's file when it exists, create it otherwise.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (m_status)
            m_status(QStringLiteral("Error 1100: Cannot create Alarms message file ")
                + m_dayFile.Name());
    }
}

void TAlarmLog::LogAlarmLine(SuiteTime t, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen()) {
        m_dayFile.NameFor(t);
        open();
    } else if (m_dayFile.PeriodChanged(t)) {
        m_file.close();
        m_dayFile.NameFor(t);
        open();
    }

    const QByteArray line = text.toUtf8() + "\r\n";
    const bool written = m_file.isOpen() && m_file.write(line) == line.size() && m_file.flush();
    if (!written) {
        // Close so that the next alarm opens the file again: a full or read-only disk may have
        // recovered by then, and no line is written into a half-broken handle.
        m_file.close();
        if (m_status)
            m_status(QStringLiteral("Error 1101: Cannot write Alarms message to file ")
                + m_dayFile.Name());
    }
}
