#pragma once

#include "suite/SettingSource.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <stdexcept>

// Setup server settings from a table: a key that is absent fails, a key listed in Throwing
// raises, and every asked key is recorded.
class FakeSettingSource final : public SettingSource
{
public:
    QHash<QString, QString> Answers;
    QSet<QString> Throwing;
    QStringList Asked;
    std::function<void(const QString &key)> OnAsk; // runs before each answer

    bool GetSetting(const QString &key, QString &value) override
    {
        Asked.append(key);
        if (OnAsk)
            OnAsk(key);
        if (Throwing.contains(key))
            throw std::runtime_error("setup server gone");
        value.clear();
        if (!Answers.contains(key))
            return false;
        value = Answers.value(key);
        return true;
    }

    // "General,Stations" and one "Station:<name>,Sensors" answer per station.
    void SetStations(const QList<std::pair<QString, QString>> &stationSensors)
    {
        QStringList names;
        for (const auto &[station, sensors] : stationSensors) {
            names.append(station);
            Answers.insert(
                QStringLiteral("Station:") + station + QStringLiteral(",Sensors"), sensors);
        }
        Answers.insert(QStringLiteral("General,Stations"), names.join(QLatin1Char(',')));
    }
};
