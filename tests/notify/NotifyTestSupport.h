/*
 * Test doubles and a fixture that connect a TNotificationScheduler to in-memory alarms, groups and
 * settings, a console that records what it is told, and a sound channel that records what it is
 * asked. The fixture builds the scheduler from its own members, stops its timer, and gives it the
 * sound fake and a temporary fax directory. A test adds alarms and groups, calls cycle() to run
 * one dispatch, and then reads the console's lines and published items, the sound fake's queue, or
 * the fax files.
 */
#pragma once

#include "core/TAppSettings.h"
#include "core/TConsoleServices.h"
#include "groups/TAlarmGrpList.h"
#include "model/TAlarmList.h"
#include "notify/SoundQueue.h"
#include "notify/TNotificationScheduler.h"
#include "support/ConsoleServicesStub.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <stdexcept>

// The console as the scheduler sees it: records status lines and published items.
class RecordingConsole final : public ConsoleServicesStub
{
public:
    RecordingConsole() { Detail = 1; }
    void AddStatusLine(const QString &text) override { statusLines.append(text); }
    void SetPublishedItem(const QString &item, const QString &value) override
    {
        published.append({ item, value });
        // The callback runs after the item is recorded, so it can already see the new entry in
        // published; it is called only when a test has set it.
        if (onPublish)
            onPublish(item);
    }

    // Returns the values in the order they were published; the list is empty if the item was never
    // published.
    QStringList valuesOf(const QString &item) const
    {
        QStringList values;
        for (const auto &p : published)
            if (p.first == item)
                values.append(p.second);
        return values;
    }

    QStringList statusLines;
    QList<QPair<QString, QString>> published;
    std::function<void(const QString &item)> onPublish;
};

// A sound channel that records what it is asked.
class FakeSound final : public SoundQueue
{
public:
    struct Queued
    {
        int seq;
        int priority;
        QString file;
    };

    bool WaveFileForKind(int kind, QString &waveFile) const override
    {
        // Returns false and leaves waveFile as it was when no file is registered for the kind.
        if (!waves.contains(kind))
            return false;
        waveFile = waves.value(kind);
        return true;
    }
    void QueueSound(int seq, int priority, const QString &file) override
    {
        // Throws before appending, so a failed call leaves queued unchanged.
        if (failQueue)
            throw std::runtime_error("sound queue broken");
        queued.append({ seq, priority, file });
    }
    void StopSound() override
    {
        // Counts the call even when failStop then makes it throw.
        ++stops;
        if (failStop)
            throw std::runtime_error("player gone");
    }

    QMap<int, QString> waves;
    QList<Queued> queued;
    int stops = 0;
    bool failQueue = false;
    bool failStop = false;
};

// Everything one scheduler needs, with the clock standing still at 2024-03-05 12:00:00 and the
// fax documents made in a directory of its own. The notification timer is stopped: tests run
// cycles by hand.
struct SchedulerFixture
{
    SchedulerFixture()
        : scheduler(alarms, groups, settings, console)
    {
        pinTestLocale();
        // With the timer stopped, dispatch runs only when a test calls cycle().
        scheduler.tmrSendNotify->stop();
        scheduler.SetSoundQueue(&sound);
        scheduler.SetFaxDirectory(faxDir.path());
    }

    void alarm(int kind, const QString &text) { alarms.Add({ text, quint8(kind), false }); }

    TAlarmGrpItem *group(const QString &name)
    {
        TAlarmGrpItem *g = groups.append(name);
        return g;
    }

    void cycle() { scheduler.DispatchNotifications(); }

    QStringList faxFiles() const
    {
        // Only file names, sorted by name; subdirectories are not listed.
        return QDir(faxDir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    MockClock clock;
    QTemporaryDir faxDir;
    TAlarmList alarms;
    TAlarmGrpList groups;
    TAppSettings settings;
    RecordingConsole console;
    FakeSound sound;
    // This member is declared last, so alarms, groups, settings and console already exist when its
    // constructor receives them, and they outlive it.
    TNotificationScheduler scheduler;
};
