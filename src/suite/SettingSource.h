#pragma once

#include <QString>

// Answers setting keys of the setup server ("SetupLoad", "General,Stations",
// "Station:<name>,Enable", ...). The bus client implements it; tests use fakes.
class SettingSource
{
public:
    virtual ~SettingSource() = default;
    // False when the setting does not exist (the server answered "ERROR") or the query failed.
    virtual bool GetSetting(const QString &key, QString &value) = 0;
};
