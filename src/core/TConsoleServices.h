#pragma once

#include <QString>
#include <QStringView>

class TConsoleObserver;

// What the intake worker and the suite server links ask of the console. The console core
// (TAlarmConsole) implements it; tests implement it with recorders.
class TConsoleServices
{
public:
    virtual ~TConsoleServices() = default;

    // --- any thread ---
    // A time-stamped line at the top of the status view (and the status log when it is on).
    virtual void AddStatusLine(const QString &text) = 0;
    // Store a published item's value and announce it to its subscribers.
    virtual void SetPublishedItem(const QString &item, const QString &value) = 0;
    // 0 Low, 1 Med, 2 High (DetailHigh): progress traces are shown only at DetailHigh.
    virtual int LogDetail() const = 0;
    static constexpr int DetailHigh = 2;
    // Where what happens is announced (the web face, ...); null: nobody listens.
    virtual TConsoleObserver *Observer() { return nullptr; }

    // --- window thread ---
    // One station message into the intake buffer, then wake the worker; failures are ignored.
    virtual void PushStationMessage(const QString &station, const QString &sensor,
        const QString &value, double dataTime, const QString &source)
        = 0;
    // The same for a value read from a notice: station, sensor and value are spans of notice,
    // which the intake buffer may share instead of copying them.
    virtual void PushNoticeValue(const QString &notice, QStringView station, QStringView sensor,
        QStringView value, double dataTime, const QString &source)
    {
        Q_UNUSED(notice);
        PushStationMessage(
            station.toString(), sensor.toString(), value.toString(), dataTime, source);
    }
    // The last-data label's text ("%j" form of the latest data time).
    virtual void SetLastDataText(const QString &text) = 0;
    // The setup server's refresh command.
    virtual void ReInitialize() = 0;
    // The setup server's shutdown command: close without asking.
    virtual void ForcedClose() = 0;
};
