#include "SimNetwork.h"

#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"
#include "suite/TSensorSetup.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// Splits a comma-separated list, trims each name and drops blank ones; for example " A, ,B," gives
// ["A", "B"].
QStringList commaList(const QString &text)
{
    QStringList list;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        // SkipEmptyParts alone keeps a part such as " ", which only becomes empty after trimming,
        // so this check drops it.
        if (!name.isEmpty())
            list.append(name);
    }
    return list;
}

// Words the configuration may use for flags and limit directions.
QString numericWord(const QString &text)
{
    // toUpper makes matching case-insensitive, so "above" and "Yes" both give "1", "below" gives
    // "2" and "none" gives "0"; any other text comes back trimmed in its own case, so " 12.5 "
    // passes on as "12.5".
    const QString word = text.trimmed().toUpper();
    if (word == QLatin1String("YES") || word == QLatin1String("TRUE") || word == QLatin1String("ON")
        || word == QLatin1String("ABOVE"))
        return QStringLiteral("1");
    if (word == QLatin1String("NO") || word == QLatin1String("FALSE")
        || word == QLatin1String("OFF") || word == QLatin1String("NONE"))
        return QStringLiteral("0");
    if (word == QLatin1String("BELOW"))
        return QStringLiteral("2");
    return text.trimmed();
}

} // namespace

// The name is set before the existence check, so fileName() reports it even after a failed load;
// an empty name skips the check and is left to TProfileFile::load.
bool SimNetwork::load(const QString &fileName, QString *error)
{
    m_file.setFileName(fileName);
    if (!fileName.isEmpty() && !QFileInfo::exists(fileName)) {
        if (error)
            *error = QStringLiteral("no configuration file %1").arg(fileName);
        return false;
    }
    return m_file.load(error);
}

QString SimNetwork::setting(const QString &key) const
{
    // The last comma splits section from name; for example "Sensor:S1:LEVEL,RIGHT_DIGIT" gives
    // section "Sensor:S1:LEVEL" and name "RIGHT_DIGIT". A key with no comma, or a name the section
    // lacks, answers "ERROR".
    const qsizetype comma = key.lastIndexOf(QLatin1Char(','));
    if (comma < 0)
        return QStringLiteral("ERROR");
    const QString section = key.left(comma);
    const QString name = key.mid(comma + 1);
    if (!m_file.valueExists(section, name))
        return QStringLiteral("ERROR");
    return m_file.readString(section, name);
}

// The record of a section: the defaults, with every field the section names taken from it.
template<typename Record>
QVariantList SimNetwork::record(const QString &section, const Record &defaults) const
{
    // Fields are matched by position: the i-th entry of ToVariantList must belong to the i-th name
    // of FieldNames, and this loop relies on that order.
    QVariantList fields = defaults.ToVariantList();
    const QStringList names = Record::FieldNames();
    for (int i = 0; i < names.size(); ++i) {
        if (!m_file.valueExists(section, names.at(i)))
            continue;
        const QString text = m_file.readString(section, names.at(i));
        // A field whose default is text takes the raw text, and any other field goes through
        // numericWord, so a flag written "YES" reaches Decode as "1".
        fields[i] = fields.at(i).typeId() == QMetaType::QString ? text : numericWord(text);
    }
    Record decoded = defaults;
    // One field of the wrong kind rejects the whole section: a warning goes to stderr and the
    // plain defaults are answered, not a partly filled record.
    if (!Record::Decode(fields, decoded)) {
        QTextStream(stderr) << "nbsuite-sim: section [" << section
                            << "] has a value of the wrong kind; answering its defaults\n";
        return defaults.ToVariantList();
    }
    return decoded.ToVariantList();
}

QVariantList SimNetwork::generalSetup() const
{
    return record(QStringLiteral("General"), TGeneralSetup::Defaults());
}

QVariantList SimNetwork::rtuServerSetup() const
{
    return record(QStringLiteral("RTUServer"), TRTUServerSetup::Defaults());
}

QVariantList SimNetwork::dataServerSetup() const
{
    return record(QStringLiteral("DataServer"), TDataServerSetup::Defaults());
}

QVariantList SimNetwork::decoderSetup() const
{
    return record(QStringLiteral("Decoder"), TDecoderSetup::Defaults());
}

QVariantList SimNetwork::muxSetup(const QString &name) const
{
    // An empty name reads the plain "Mux" section and always answers a record, the defaults if
    // that section is absent; a named mux needs its own "Mux:<name>" section or answers empty.
    const QString section = name.isEmpty() ? QStringLiteral("Mux") : QStringLiteral("Mux:") + name;
    if (!name.isEmpty() && !m_file.sectionExists(section))
        return {};
    return record(section, TMuxSetup::Defaults());
}

QVariantList SimNetwork::dapsSetup() const
{
    return record(QStringLiteral("DAPS"), TDAPSSetup::Defaults());
}

QVariantList SimNetwork::ddsSetup() const
{
    return record(QStringLiteral("DDS"), TDDSSetup::Defaults());
}

QVariantList SimNetwork::sensorSetup(const QString &station, const QString &sensor) const
{
    const QString section = QStringLiteral("Sensor:%1:%2").arg(station, sensor);
    // A sensor exists when it has its own section or is listed under its station's Sensors key; a
    // listed sensor without a section gets the TSensorSetup defaults.
    if (!m_file.sectionExists(section) && !sensors(station).contains(sensor, Qt::CaseInsensitive))
        return {};
    TSensorSetup defaults = TSensorSetup::Defaults(station, sensor);
    // ENABLED is forced on before the overlay, so the sensor's section can still turn it off.
    defaults.ENABLED = true;
    return record(section, defaults);
}

QVariantList SimNetwork::dataStoreGroupSetup(const QString &id) const
{
    // Data store groups exist only through their sections; no list names them.
    const QString section = QStringLiteral("DataStore:") + id;
    if (!m_file.sectionExists(section))
        return {};
    return record(section, TDataStoreGroupSetup::Defaults(id));
}

QStringList SimNetwork::stations() const
{
    return commaList(m_file.readString(QStringLiteral("General"), QStringLiteral("Stations")));
}

QStringList SimNetwork::sensors(const QString &station) const
{
    return commaList(
        m_file.readString(QStringLiteral("Station:") + station, QStringLiteral("Sensors")));
}

std::optional<SimNetwork::Walk> SimNetwork::walk(
    const QString &station, const QString &sensor) const
{
    const QString section = QStringLiteral("Sensor:%1:%2").arg(station, sensor);
    // The Walk key holds "Start,Step,Min,Max"; for example "10,0.5,0,20" walks from 10 in steps of
    // 0.5 within 0..20. Fewer than four parts, or a non-number among the first four, gives no
    // walk, and parts after the fourth are ignored.
    const QStringList parts = m_file.readString(section, QStringLiteral("Walk"))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    Walk walk;
    double *targets[] = { &walk.Start, &walk.Step, &walk.Min, &walk.Max };
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        *targets[i] = parts.at(i).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // The bounds may be written in either order, so "5,1,100,0" still gives Min 0 and Max 100.
    if (walk.Max < walk.Min)
        std::swap(walk.Min, walk.Max);
    // The number of digits comes from the sensor's RIGHT_DIGIT key, or 2 when that key is absent.
    walk.Digits = m_file.readInteger(section, QStringLiteral("RIGHT_DIGIT"), 2);
    return walk;
}
