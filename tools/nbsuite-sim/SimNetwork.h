#pragma once

#include "suite/TProfileFile.h"

#include <QStringList>
#include <QVariantList>
#include <optional>

// The configuration a stand-in setup server answers from: an INI file with the general setup,
// the servers' setups, the data stores, the stations and their sensors with full alarm setups
// (see river-network.conf). Section and key names compare without regard to case; keys are the
// records' field names.
class SimNetwork final
{
public:
    // How the random-walk generator moves one sensor's value.
    struct Walk
    {
        double Start = 0;
        double Step = 1;
        double Min = 0;
        double Max = 100;
        int Digits = 2;
    };

    // A missing file gives an empty network (every setting "ERROR", every record empty).
    bool load(const QString &fileName, QString *error);
    QString fileName() const { return m_file.fileName(); }

    // The answer to a setting key "Section[:q1[:q2]],Name": that key of that section, or "ERROR".
    QString setting(const QString &key) const;

    QVariantList generalSetup() const;
    QVariantList rtuServerSetup() const;
    QVariantList dataServerSetup() const;
    QVariantList decoderSetup() const;
    QVariantList muxSetup(const QString &name) const;
    QVariantList dapsSetup() const;
    QVariantList ddsSetup() const;
    // Empty (the "no such record" answer) for a sensor the network does not have.
    QVariantList sensorSetup(const QString &station, const QString &sensor) const;
    QVariantList dataStoreGroupSetup(const QString &id) const;

    QStringList stations() const;
    QStringList sensors(const QString &station) const;
    std::optional<Walk> walk(const QString &station, const QString &sensor) const;

private:
    template<typename Record>
    QVariantList record(const QString &section, const Record &defaults) const;

    TProfileFile m_file;
};
