#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Answers setting keys of the setup server ("SetupLoad", "General,Stations",
// "Station:<name>,Enable", ...). The bus client implements it; tests use fakes.
class SettingSource
{
public:
    // Runs before the answer to keys[index] is taken (see GetSettings).
    using BeforeAnswer = std::function<void(qsizetype index)>;
    // The answer to keys[index], as GetSetting gives it: found, and the value (empty when not).
    using SettingAnswer = std::function<void(qsizetype index, bool found, const QString &value)>;

    virtual ~SettingSource() = default;
    // False when the setting does not exist (the server answered "ERROR") or the query failed.
    virtual bool GetSetting(const QString &key, QString &value) = 0;

    // The answers to several keys, handed to answered in the keys' order, each as GetSetting
    // would give it. before(index) (may be empty) runs just before the answer to keys[index] is
    // taken: where a caller asking one key after the other did its work between two questions.
    // This one asks one key after the other (a failure GetSetting raises counts as no answer);
    // the bus client keeps several questions in flight.
    virtual void GetSettings(
        const QStringList &keys, const BeforeAnswer &before, const SettingAnswer &answered)
    {
        for (qsizetype index = 0; index < keys.size(); ++index) {
            if (before)
                before(index);
            QString value;
            bool found = false;
            try {
                found = GetSetting(keys.at(index), value);
            } catch (...) {
                found = false;
            }
            answered(index, found, found ? value : QString());
        }
    }
};
