/*
 * Supplies the behaviour the data stores share and the defaults of the store types without a
 * back-end. Data kinds map through KindTable to a one-letter code and a group. ShouldStore
 * combines that group with the include lists copied by TakeIncludeLists and with the sensor's
 * Enable, RoundOffTime and DataStoreInterval settings, all read from the setting source through
 * ReadSetting. The base's virtual operations succeed with their out texts cleared and their
 * numbers zero, so callers see no text left over from an earlier call.
 */
#include "datastore/TGenServer.h"

#include "suite/SettingSource.h"
#include "suite/SuiteTime.h"
#include "suite/TSensorSetup.h"
#include "suite/TextFormat.h"

#include <exception>

namespace {

// Both the settings' fall-back and the marker for "no round-off" or "no interval": only this exact
// text turns either feature off.
const QString NoTime = QStringLiteral("00:00:00");

struct KindEntry
{
    const char *name;
    char code;
    TGenServer::KindGroup group;
};

// "X" is matched on its own, case-sensitively.
constexpr KindEntry KindTable[] = {
    { "$GOESTIMED", 'S', TGenServer::KindGroup::Timed },
    { "$INTLTIMED", 'S', TGenServer::KindGroup::Timed },
    { "$ARGOS", 'S', TGenServer::KindGroup::Timed },
    { "GOESTIMED", 'S', TGenServer::KindGroup::None },
    { "INTLTIMED", 'S', TGenServer::KindGroup::None },
    { "$GOESRANDOM", 'R', TGenServer::KindGroup::Random },
    { "$INTLRANDOM", 'R', TGenServer::KindGroup::Random },
    { "GOESRANDOM", 'R', TGenServer::KindGroup::None },
    { "INTLRANDOM", 'R', TGenServer::KindGroup::None },
    { "$REALTIME", 'C', TGenServer::KindGroup::Random },
    { "$CURRENT", 'C', TGenServer::KindGroup::Random },
    { "RTURT", 'C', TGenServer::KindGroup::Random },
    { "$TIMETAG", 'T', TGenServer::KindGroup::Timed },
    { "RTUTT", 'T', TGenServer::KindGroup::Timed },
    { "$ALARM", 'A', TGenServer::KindGroup::Random },
};

// A linear search that ignores letter case, where the first match wins. The unprefixed
// "GOESTIMED", "INTLTIMED", "GOESRANDOM" and "INTLRANDOM" have a code but no group, so ShouldStore
// selects them only when station and sensor are named.
const KindEntry *findKind(const QString &kind)
{
    for (const KindEntry &entry : KindTable) {
        if (kind.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

// An include list's entries, compared ignoring letter case.
bool listHas(const QString &list, const QString &entry)
{
    // Entries are trimmed, so "ST1.TEMP, ST2.FLOW" matches "ST2.FLOW"; a "*" entry is compared
    // literally like any other, and ShouldStore gives it its wildcard meaning by asking for it.
    const QStringList entries = list.split(QLatin1Char(','));
    for (const QString &e : entries) {
        if (e.trimmed().compare(entry, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A time of day ("%t") as a positive number of seconds.
bool readSeconds(const QString &text, qint64 &seconds)
{
    // Requiring more than zero keeps a zero step away from floorMod, which would otherwise divide
    // by zero.
    return ScanText(text, QStringLiteral("%t"), { &seconds }) && seconds > 0;
}

// The remainder that keeps times before the suite's origin on the same grid.
qint64 floorMod(qint64 value, qint64 step)
{
    // C++'s % keeps the sign of value: -70 % 60 is -10, while floorMod(-70, 60) is 50, so negative
    // times round the same way as positive ones.
    return (value % step + step) % step;
}

} // namespace

TGenServer::TGenServer(const TDataStoreGroupSetup &definition)
    : m_definition(definition)
{ }

TGenServer::~TGenServer() = default;

QChar TGenServer::DataKindCode(const QString &kind)
{
    // Only the upper-case "X" is its own code; "x" goes through the table, finds nothing and gives
    // '?'.
    if (kind == QLatin1String("X"))
        return QLatin1Char('X');
    const KindEntry *entry = findKind(kind);
    return QLatin1Char(entry ? entry->code : '?');
}

TGenServer::KindGroup TGenServer::DataKindGroup(const QString &kind)
{
    const KindEntry *entry = findKind(kind);
    return entry ? entry->group : KindGroup::None;
}

bool TGenServer::IsConnected()
{
    // With no back-end there is nothing to connect, so the base reports itself connected.
    return true;
}

void TGenServer::SetFileExtension(const QString &)
{ }

void TGenServer::SetConnectionParams()
{ }

bool TGenServer::Connect(const QString &, QString &errorText)
{
    errorText.clear();
    return true;
}

bool TGenServer::ShouldStore(
    const QString &kind, const QString &station, QString &timeTag, const QString &sensor)
{
    // Without a station or a sensor there is no "station.sensor" name to match and no sensor
    // settings to read.
    if (station.isEmpty() || sensor.isEmpty())
        return false;

    const KindGroup group = DataKindGroup(kind);
    const QString name = station + QLatin1Char('.') + sensor;
    // Either list can select by name, whatever the kind's group; a "*" selects only kinds of that
    // list's group, so a kind of no group needs its own entry such as "ST1.TEMP".
    bool selected
        = (group == KindGroup::Random && listHas(m_randomIncludeList, QStringLiteral("*")))
        || (group == KindGroup::Timed && listHas(m_timedIncludeList, QStringLiteral("*")))
        || listHas(m_randomIncludeList, name) || listHas(m_timedIncludeList, name);

    if (selected) {
        // A selected value still needs its sensor's Enable setting to scan as a true "%b".
        const QString enable = SensorSetting(station, sensor, QStringLiteral("Enable"), QString());
        bool enabled = false;
        selected = ScanText(enable, QStringLiteral("%b"), { &enabled }) && enabled;
    }

    // Round the time tag to the nearest multiple of the round-off time, half steps up.
    qint64 time = 0;
    // The time tag is rounded whether or not the value is selected, and the due check below uses
    // the rounded time.
    const bool timeRead = ScanText(timeTag, QStringLiteral("%j"), { &time });
    const QString roundOff = SensorSetting(station, sensor, QStringLiteral("RoundOffTime"), NoTime);
    qint64 step = 0;
    if (roundOff != NoTime && timeRead && readSeconds(roundOff, step)) {
        // Adding half a step and then dropping the remainder rounds to the nearest step: with a
        // step of 900, a time of 1000 becomes 1450, less 550, giving 900, and 1350 becomes 1800
        // exactly, so half steps round up.
        time += step / 2;
        time -= floorMod(time, step);
        // The rounded time returns to the caller through timeTag in the same "%j" form.
        timeTag = FormatText(QStringLiteral("%j"), { time });
    }

    // Without an interval every value is due; with one, only those on its multiples. An
    // interval or time tag that cannot be read makes no value due.
    const QString interval
        = SensorSetting(station, sensor, QStringLiteral("DataStoreInterval"), NoTime);
    bool due = true;
    if (interval != NoTime) {
        qint64 every = 0;
        // With an interval of 900, a rounded time of 1800 is due and 1900 is not; an interval that
        // reads as zero fails readSeconds and so makes nothing due.
        due = timeRead && readSeconds(interval, every) && floorMod(time, every) == 0;
    }

    return selected && due;
}

int TGenServer::AddStation(const QString &, const QString &, bool)
{
    // Reports "added" although no store is touched, so adding a station to a store without a
    // back-end succeeds.
    return 1;
}

bool TGenServer::Reopen(QString &errorText)
{
    errorText.clear();
    return true;
}

bool TGenServer::Close()
{
    return true;
}

bool TGenServer::DeleteStoreFile(const QString &, bool)
{
    return true;
}

bool TGenServer::DataTableExists(const QString &)
{
    return true;
}

bool TGenServer::ReadValue(const QString &, const QString &, const QString &, QString &value)
{
    // The value read is empty.
    value.clear();
    return true;
}

bool TGenServer::StoreValue(const QString &, const QString &, const QString &, const QString &,
    const QString &, QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreAlarmFlag(const QString &, const QString &, const QString &, const QString &,
    const QString &, QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreGoesQuality(
    const QString &, const QString &, const QStringList &, QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreRtuQuality(
    const QString &, const QString &, const QStringList &, QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreBatteryVoltage(
    const QString &, const QString &, const QString &, const QString &)
{
    return true;
}

bool TGenServer::StoreTexts(const QStringList &)
{
    return true;
}

bool TGenServer::UpdateLastUpdate(const QString &, const QString &)
{
    return true;
}

bool TGenServer::UpdateLastPoll(const QString &, const QString &)
{
    return true;
}

bool TGenServer::WriteLogRecord(const QStringList &, TGenServer *)
{
    return true;
}

bool TGenServer::GetStationList(bool, QStringList &stations, QString &errorText)
{
    // No store, no stations.
    stations.clear();
    errorText.clear();
    return true;
}

bool TGenServer::GetSensorList(const QString &, bool, QStringList &sensors)
{
    sensors.clear();
    return true;
}

bool TGenServer::FurtherQuery1(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::FurtherQuery2(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::FurtherCheck1()
{
    return true;
}

bool TGenServer::DataFileCheck(const QString &, const QString &)
{
    return true;
}

void TGenServer::GetSiteSensors(const QString &, QStringList &sensors, QString &text)
{
    sensors.clear();
    text.clear();
}

// Succeeds with an empty time tag.
bool TGenServer::GetLastTimeTag(const QString &, TGenServer *, QString &timeTag)
{
    timeTag.clear();
    return true;
}

bool TGenServer::FurtherCheck2()
{
    return true;
}

int TGenServer::GetRightDigits(const QString &station, const QString &sensor)
{
    QString answer;
    // The key has the form "Sensor:<station>:<sensor>,RightDigits"; a setting that is missing or
    // not an integer gives 2, while " 3 " gives 3 after trimming.
    if (!ReadSetting(QStringLiteral("Sensor:") + station + QLatin1Char(':') + sensor
                + QStringLiteral(",RightDigits"),
            answer))
        return 2;
    bool ok = false;
    const int digits = answer.trimmed().toInt(&ok);
    return ok ? digits : 2;
}

bool TGenServer::IsStationEnabled(const QString &station)
{
    QString answer;
    // Station keys begin "STATION:" where sensor keys begin "Sensor:"; anything but "YES" in any
    // letter case, or a missing setting, reads as disabled.
    return ReadSetting(QStringLiteral("STATION:") + station + QStringLiteral(",Enabled"), answer)
        && answer.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}

bool TGenServer::IsSensorEnabled(const QString &station, const QString &sensor)
{
    QString answer;
    return ReadSetting(QStringLiteral("Sensor:") + station + QLatin1Char(':') + sensor
                   + QStringLiteral(",Enabled"),
               answer)
        && answer.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}

void TGenServer::GetDataTableName(QString &tableName, const QString &)
{
    // There is no table name, so the out text is emptied.
    tableName.clear();
}

bool TGenServer::StoreRealtimeData(
    const QString &, const QString &, QString &message, QString &errorText, int, int)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreTimetagData(
    const QString &, const QString &, QString &message, QString &errorText, int, const QString &)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::StoreWildcardData(const QString &, const QString &, QString &message,
    QString &errorText, int, int, const QString &)
{
    message.clear();
    errorText.clear();
    return true;
}

bool TGenServer::PurgeOlderThan(QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

void TGenServer::GetRatingTable(QString &text)
{
    text.clear();
}

double TGenServer::GetShift()
{
    // The site and sensor record values are 0 in a store without records.
    return 0;
}

double TGenServer::GetOffset()
{
    return 0;
}

double TGenServer::GetElevation()
{
    return 0;
}

double TGenServer::GetSiteCoefficients()
{
    return 0;
}

double TGenServer::GetSensorCoefficients(const QVariant &)
{
    return 0;
}

double TGenServer::GetSiteGpNumbers()
{
    return 0;
}

double TGenServer::GetSensorGpNumbers(const QVariant &)
{
    return 0;
}

bool TGenServer::SensorExists(const QVariant &)
{
    // Any argument counts as an existing sensor.
    return true;
}

bool TGenServer::GetSiteRecord(QString &text)
{
    text.clear();
    return true;
}

int TGenServer::FurtherSiteOperation(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    // The base's int-valued operations answer 1 with both out texts cleared.
    return 1;
}

int TGenServer::DeleteSite(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

bool TGenServer::GetSensorSetup(QString &text, const QVariant &)
{
    text.clear();
    return true;
}

int TGenServer::FurtherSensorOperation(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

bool TGenServer::DeleteSensor(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::GetPollGroups(QString &text)
{
    text.clear();
    return true;
}

bool TGenServer::GetPollGroup(QString &text)
{
    text.clear();
    return true;
}

int TGenServer::FurtherPollGroupOperation1(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

int TGenServer::FurtherPollGroupOperation2(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

bool TGenServer::GetDecodeEntry(QString &text, int, const QStringList &)
{
    text.clear();
    return true;
}

bool TGenServer::FurtherDecodeOperation(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::DeleteDecodeEntry(QString &first, QString &second, const QString &)
{
    first.clear();
    second.clear();
    return true;
}

int TGenServer::GetMaxDecodeSeq(const QString &)
{
    // There are no decode entries here, so the highest sequence number is 0.
    return 0;
}

bool TGenServer::FurtherDecodeQuery(QString &text)
{
    text.clear();
    return true;
}

bool TGenServer::GetRecordIds(QString &text)
{
    text.clear();
    return true;
}

bool TGenServer::GetRecordIdSensors(QString &text)
{
    text.clear();
    return true;
}

bool TGenServer::FurtherRecordIdOperation(QString &first, QString &second, const QString &)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::DeleteRecordId(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::GetTemplates(QString &text)
{
    text.clear();
    return true;
}

bool TGenServer::FurtherTemplateQuery(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

int TGenServer::FurtherTemplateOperation1(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

bool TGenServer::ApplyTemplate(QString &first, QString &second)
{
    first.clear();
    second.clear();
    return true;
}

int TGenServer::FurtherTemplateOperation2(int, QString &first, QString &second)
{
    first.clear();
    second.clear();
    return 1;
}

bool TGenServer::FurtherCheck3()
{
    return true;
}

bool TGenServer::UpdateSensorSetup(const TSensorSetup &)
{
    return true;
}

bool TGenServer::AssignTemplate(QString &first, QString &second, const QString &)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::GetDecodeSeqNums(QString &text, const QVariant &, const QString &)
{
    text.clear();
    return true;
}

bool TGenServer::HistorianOperation1(QString &text, const QVariant &)
{
    text.clear();
    return true;
}

bool TGenServer::DeleteDecodeEntries(QString &first, QString &second, const QString &)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::GetStationsWithTemplate(
    QString &first, QString &second, const QVariant &, const QVariant &)
{
    first.clear();
    second.clear();
    return true;
}

bool TGenServer::HistorianOperation2(
    QString &text, const QVariant &, const QVariant &, const QString &)
{
    text.clear();
    return true;
}

bool TGenServer::CheckVersion()
{
    return true;
}

bool TGenServer::HasValueArguments(
    const QString &station, const QString &sensor, const QString &value, QString &errorText)
{
    // Checked in the order station, sensor, value, so with all three empty the text is "Null
    // station."; on success errorText is cleared and the result is read from it.
    if (station.isEmpty())
        errorText = QStringLiteral("Null station.");
    else if (sensor.isEmpty())
        errorText = QStringLiteral("Null sensor.");
    else if (value.isEmpty())
        errorText = QStringLiteral("Null value.");
    else
        errorText.clear();
    return errorText.isEmpty();
}

void TGenServer::TakeIncludeLists()
{
    // Until this runs both lists are empty and ShouldStore selects nothing by list; TFileServer
    // calls it from Connect.
    m_randomIncludeList = m_definition.RandomInclude;
    m_timedIncludeList = m_definition.TimedInclude;
}

bool TGenServer::ReadSetting(const QString &key, QString &value) const
{
    // Cleared first, so a failed read leaves value empty.
    value.clear();
    if (!m_settings)
        return false;
    // Only std::exception is caught; a false result from the setting source passes through as it
    // is.
    try {
        return m_settings->GetSetting(key, value);
    } catch (const std::exception &) {
        // A setup server that fails mid-query counts as a missing setting.
        value.clear();
        return false;
    }
}

QString TGenServer::SensorSetting(const QString &station, const QString &sensor,
    const QString &name, const QString &fallback) const
{
    // The key has the form "Sensor:<station>:<sensor>,<name>", for example
    // "Sensor:ST1:TEMP,RoundOffTime"; the fallback is used only when the read fails, so a setting
    // that exists but is empty comes back empty.
    QString value;
    if (!ReadSetting(QStringLiteral("Sensor:") + station + QLatin1Char(':') + sensor
                + QLatin1Char(',') + name,
            value))
        return fallback;
    return value;
}
