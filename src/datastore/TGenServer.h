#pragma once

#include "suite/TDataStoreGroupSetup.h"
#include "suite/TEncrypt.h"

#include <QChar>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

class SettingSource;
struct TSensorSetup;

// The suite's common interface to one data store. Each configured store gets one object of a
// TGenServer descendant chosen by its type code; TGenServer itself serves the types without a
// back-end (0 and 11 to 255): its operations succeed without touching any store.
//
// This program uses only the connection and station-list operations (the data store check); the
// rest keep their base behaviour unless a descendant needs them for its own files. Out texts are
// cleared by the base before it returns. An object is used by one thread at a time; m_lock guards
// Connect and Reopen of the SQL types.
class TGenServer
{
    Q_DISABLE_COPY_MOVE(TGenServer)

public:
    // What ShouldStore makes of a data kind: timed and random data follow their include list;
    // kinds of no group are stored only when named station by station.
    enum class KindGroup
    {
        None,
        Timed,
        Random
    };

    explicit TGenServer(const TDataStoreGroupSetup &definition);
    virtual ~TGenServer();

    const TDataStoreGroupSetup &Definition() const { return m_definition; }

    // Where station and sensor settings are read (not owned). Without one every read fails and
    // the settings' fall-backs apply.
    void SetSettingSource(SettingSource *source) { m_settings = source; }

    // The one-letter code of a data kind ("$GOESTIMED" -> 'S', ..., "X" -> 'X', unknown -> '?')
    // and its group. Names compare ignoring letter case, except "X".
    static QChar DataKindCode(const QString &kind);
    static KindGroup DataKindGroup(const QString &kind);

    // --- Connection

    virtual bool IsConnected();
    virtual void SetFileExtension(const QString &extension);
    void SetModeFlag(bool flag) { m_modeFlag = flag; }
    virtual void SetConnectionParams();
    // True when opened; otherwise false with an error text.
    virtual bool Connect(const QString &appName, QString &errorText);

    // Whether a value of this kind, station and sensor goes into the store; rounds timeTag (a
    // "%j" date and time) to the sensor's RoundOffTime. Not replaced by any descendant.
    bool ShouldStore(
        const QString &kind, const QString &station, QString &timeTag, const QString &sensor);

    // 1 added, 2 failed, 3 already present.
    virtual int AddStation(const QString &station, const QString &setup, bool create);
    virtual bool Reopen(QString &errorText);
    // False only when closing failed.
    virtual bool Close();
    virtual bool DeleteStoreFile(const QString &name, bool deleteFile);
    virtual bool DataTableExists(const QString &tableName);

    // --- Values and quality records

    virtual bool ReadValue(
        const QString &station, const QString &sensor, const QString &timeTag, QString &value);
    // Stores one measured value; SOURCE is the kind's code.
    virtual bool StoreValue(const QString &kind, const QString &station, const QString &sensor,
        const QString &timeTag, const QString &value, QString &message, QString &errorText);
    // Sets one alarm flag (flagName) of a stored value.
    virtual bool StoreAlarmFlag(const QString &kind, const QString &station, const QString &sensor,
        const QString &timeTag, const QString &flagName, QString &message, QString &errorText);
    virtual bool StoreGoesQuality(const QString &station, const QString &timeTag,
        const QStringList &qualityFields, QString &message, QString &errorText);
    virtual bool StoreRtuQuality(const QString &station, const QString &timeTag,
        const QStringList &qualityFields, QString &message, QString &errorText);
    virtual bool StoreBatteryVoltage(const QString &station, const QString &timeTag,
        const QString &decodeText, const QString &battery);
    // A store operation of the data programs on a list of texts.
    virtual bool StoreTexts(const QStringList &texts);
    virtual bool UpdateLastUpdate(const QString &station, const QString &timeTag);
    virtual bool UpdateLastPoll(const QString &station, const QString &timeTag);
    virtual bool WriteLogRecord(const QStringList &texts, TGenServer *other);

    // --- Stations and sensors

    // Fills stations with one station id per entry (only the enabled ones when asked); false
    // on failure.
    virtual bool GetStationList(bool enabledOnly, QStringList &stations, QString &errorText);
    virtual bool GetSensorList(const QString &station, bool enabledOnly, QStringList &sensors);

    // Queries and checks of the data programs that have no name of their own here. The day-file
    // check looks into a station's data file where a store keeps them.
    virtual bool FurtherQuery1(QString &first, QString &second);
    virtual bool FurtherQuery2(QString &first, QString &second);
    virtual bool FurtherCheck1();
    virtual bool DataFileCheck(const QString &first, const QString &second);

    virtual void GetSiteSensors(const QString &site, QStringList &sensors, QString &text);
    virtual bool GetLastTimeTag(const QString &site, TGenServer *other, QString &timeTag);
    virtual bool FurtherCheck2();

    // The sensor's "RightDigits" setting; 2 when it cannot be read.
    int GetRightDigits(const QString &station, const QString &sensor);
    // The station's or sensor's "Enabled" setting is "YES" (any case).
    bool IsStationEnabled(const QString &station);
    bool IsSensorEnabled(const QString &station, const QString &sensor);

    virtual void GetDataTableName(QString &tableName, const QString &kind);

    // --- Decoded data

    virtual bool StoreRealtimeData(const QString &station, const QString &data, QString &message,
        QString &errorText, int first, int second);
    virtual bool StoreTimetagData(const QString &station, const QString &data, QString &message,
        QString &errorText, int count, const QString &text);
    virtual bool StoreWildcardData(const QString &station, const QString &data, QString &message,
        QString &errorText, int first, int second, const QString &text);
    // Deletes what the store's retention has passed.
    virtual bool PurgeOlderThan(QString &message, QString &errorText);

    // --- Site and sensor records

    virtual void GetRatingTable(QString &text);
    virtual double GetShift();
    virtual double GetOffset();
    virtual double GetElevation();
    virtual double GetSiteCoefficients();
    virtual double GetSensorCoefficients(const QVariant &argument);
    virtual double GetSiteGpNumbers();
    virtual double GetSensorGpNumbers(const QVariant &argument);
    virtual bool SensorExists(const QVariant &argument);
    virtual bool GetSiteRecord(QString &text);
    virtual int FurtherSiteOperation(int value, QString &first, QString &second);
    virtual int DeleteSite(int value, QString &first, QString &second);
    virtual bool GetSensorSetup(QString &text, const QVariant &argument);
    virtual int FurtherSensorOperation(int value, QString &first, QString &second);
    virtual bool DeleteSensor(QString &first, QString &second);

    // --- Poll groups, decode entries, record ids, templates

    virtual bool GetPollGroups(QString &text);
    virtual bool GetPollGroup(QString &text);
    virtual int FurtherPollGroupOperation1(int value, QString &first, QString &second);
    virtual int FurtherPollGroupOperation2(int value, QString &first, QString &second);
    virtual bool GetDecodeEntry(QString &text, int value, const QStringList &texts);
    virtual bool FurtherDecodeOperation(QString &first, QString &second);
    virtual bool DeleteDecodeEntry(QString &first, QString &second, const QString &text);
    virtual int GetMaxDecodeSeq(const QString &text);
    virtual bool FurtherDecodeQuery(QString &text);
    virtual bool GetRecordIds(QString &text);
    virtual bool GetRecordIdSensors(QString &text);
    virtual bool FurtherRecordIdOperation(QString &first, QString &second, const QString &text);
    virtual bool DeleteRecordId(QString &first, QString &second);
    virtual bool GetTemplates(QString &text);
    virtual bool FurtherTemplateQuery(QString &first, QString &second);
    virtual int FurtherTemplateOperation1(int value, QString &first, QString &second);
    virtual bool ApplyTemplate(QString &first, QString &second);
    virtual int FurtherTemplateOperation2(int value, QString &first, QString &second);
    virtual bool FurtherCheck3();
    virtual bool UpdateSensorSetup(const TSensorSetup &setup);
    virtual bool AssignTemplate(QString &first, QString &second, const QString &text);
    virtual bool GetDecodeSeqNums(QString &text, const QVariant &argument, const QString &more);
    virtual bool HistorianOperation1(QString &text, const QVariant &argument);
    virtual bool DeleteDecodeEntries(QString &first, QString &second, const QString &text);
    virtual bool GetStationsWithTemplate(
        QString &first, QString &second, const QVariant &argument1, const QVariant &argument2);
    virtual bool HistorianOperation2(
        QString &text, const QVariant &argument1, const QVariant &argument2, const QString &more);
    virtual bool CheckVersion();

protected:
    // A value to store needs its station, sensor and value: false with "Null station.",
    // "Null sensor." or "Null value." in errorText when one is empty, else true with errorText
    // cleared.
    static bool HasValueArguments(
        const QString &station, const QString &sensor, const QString &value, QString &errorText);
    // Copies the definition's include lists into RandomIncludeList and TimedIncludeList.
    void TakeIncludeLists();
    // A setting from the setting source; false when there is none, the setting is missing or
    // the query failed.
    bool ReadSetting(const QString &key, QString &value) const;

    bool m_modeFlag = false;
    TDataStoreGroupSetup m_definition;
    TEncrypt m_cipher;
    QMutex m_lock;
    QString m_randomIncludeList;
    QString m_timedIncludeList;

private:
    // A sensor setting, or fallback when it cannot be read.
    QString SensorSetting(const QString &station, const QString &sensor, const QString &name,
        const QString &fallback) const;

    SettingSource *m_settings = nullptr;
};
