#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class QTimer;

// The status lines of refused connections, so that a flood of them cannot push every other line
// out of the status view: the first refusal of an address for a reason gets its own line, later
// ones are counted, and once a minute one line tells how many there were ("12 connections
// refused from 10.1.2.3 in the last minute: wrong secret"). A minute without a refusal forgets
// the address and reason, so that the next one gets its own line again. Time comes from Clock.
class TDdeRefusalLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDdeRefusalLog)

public:
    static constexpr qint64 PeriodMs = 60 * 1000;
    // Addresses followed one by one; refusals from further ones are counted together, as
    // "other addresses", so that a peer that owns many addresses cannot flood the log either.
    static constexpr int MaxAddresses = 256;

    explicit TDdeRefusalLog(std::function<void(const QString &)> report, QObject *parent = nullptr);

    // A connection from address was refused for reason; firstLine is the line of a first refusal.
    void refused(const QString &address, const QString &reason, const QString &firstLine);
    // Reports what is counted and forgets every address (before the listeners close).
    void flushAll();

private:
    struct Count
    {
        qint64 since = 0; // start of the current minute
        int refusals = 0; // after the first line, in the current minute
    };
    using Key = std::pair<QString, QString>; // address, reason

    void reportCounted(qint64 now, bool all);
    static QString countLine(const Key &key, int refusals);

    std::function<void(const QString &)> m_report;
    QMap<Key, Count> m_counts;
    int m_addressed = 0; // entries with an address of their own
    QTimer *m_timer; // child; runs while anything is followed
};
