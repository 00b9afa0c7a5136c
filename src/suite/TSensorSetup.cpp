/*
 * Converts TSensorSetup between its struct form and the setup server's variant list, and builds
 * its default records. A single static table pairs each element index with a column name and a
 * member pointer. Decode, ToVariantList and FieldNames all hand that same table to the shared
 * SetupFields helpers, so the table alone fixes the wire order and names. Defaults and
 * ResetToDefaults build the fallback record that the setup server uses when a sensor query fails.
 */
#include "suite/TSensorSetup.h"

#include "suite/SetupRecordFields.h"

#include <array>

namespace {

using S = TSensorSetup;

// One row per field, in wire order.
const std::array<SetupField<TSensorSetup>, TSensorSetup::FieldCount> &fieldTable()
{
    // The array is sized by FieldCount, and each row's number is the element index in the variant
    // list. That number must equal the field's position in the struct, so a new field needs a row
    // here, a member in the header and a larger FieldCount together. Row 0 stores the station key
    // under the column name STE_STATION_ID while writing it to StationName.
    static const std::array<SetupField<TSensorSetup>, TSensorSetup::FieldCount> table = { {
        { 0, "STE_STATION_ID", &S::StationName },
        { 1, "SENSORNAME", &S::SensorName },
        { 2, "EQUATION", &S::EQUATION },
        { 3, "TAGNAME", &S::TAGNAME },
        { 4, "Unnamed4", &S::Unnamed4 },
        { 5, "RAWLIST", &S::RAWLIST },
        { 6, "ENABLED", &S::ENABLED },
        { 7, "RIGHT_DIGIT", &S::RIGHT_DIGIT },
        { 8, "IS_TEXT", &S::IS_TEXT },
        { 9, "ROUNDOFF_TIME", &S::ROUNDOFF_TIME },
        { 10, "DATA_STORE_INTERVAL", &S::DATA_STORE_INTERVAL },
        { 11, "ALERT_ID", &S::ALERT_ID },
        { 12, "ALERT_TYPE", &S::ALERT_TYPE },
        { 13, "TEMPLATE_NAME", &S::TEMPLATE_NAME },
        { 14, "LEFT_DIGIT", &S::LEFT_DIGIT },
        { 15, "UNITS", &S::UNITS },
        { 16, "STATUS", &S::STATUS },
        { 17, "REFERENCE_1", &S::REFERENCE_1 },
        { 18, "REFERENCE_2", &S::REFERENCE_2 },
        { 19, "DATA_TABLE", &S::DATA_TABLE },
        { 20, "DESCRIPTION", &S::DESCRIPTION },
        { 21, "MANUFACTURER", &S::MANUFACTURER },
        { 22, "MODEL_NUMBER", &S::MODEL_NUMBER },
        { 23, "SHEF_PE_CODE", &S::SHEF_PE_CODE },
        { 24, "PARAMETER_CODE", &S::PARAMETER_CODE },
        { 25, "ALT_PARAMETER_CODE_1", &S::ALT_PARAMETER_CODE_1 },
        { 26, "ALT_PARAMETER_CODE_2", &S::ALT_PARAMETER_CODE_2 },
        { 27, "RATING_TABLE", &S::RATING_TABLE },
        { 28, "OFFSET", &S::OFFSET },
        { 29, "SHIFT", &S::SHIFT },
        { 30, "HIGH_HIGH_LIMIT", &S::HIGH_HIGH_LIMIT },
        { 31, "HIGH_HIGH_ALARM", &S::HIGH_HIGH_ALARM },
        { 32, "HIGH_LIMIT", &S::HIGH_LIMIT },
        { 33, "HIGH_ALARM", &S::HIGH_ALARM },
        { 34, "LOW_LIMIT", &S::LOW_LIMIT },
        { 35, "LOW_ALARM", &S::LOW_ALARM },
        { 36, "LOW_LOW_LIMIT", &S::LOW_LOW_LIMIT },
        { 37, "LOW_LOW_ALARM", &S::LOW_LOW_ALARM },
        { 38, "ROC_LIMIT", &S::ROC_LIMIT },
        { 39, "ROC_ALARM", &S::ROC_ALARM },
        { 40, "ROC_INTERVAL", &S::ROC_INTERVAL },
        { 41, "DEADBAND", &S::DEADBAND },
        { 42, "NO_CHANGE_INTERVAL", &S::NO_CHANGE_INTERVAL },
        { 43, "NO_CHANGE_ALARM", &S::NO_CHANGE_ALARM },
        { 44, "TEXT_LIMIT", &S::TEXT_LIMIT },
        { 45, "TEXT_ALARM", &S::TEXT_ALARM },
        { 46, "STD_DEV_LIMIT", &S::STD_DEV_LIMIT },
        { 47, "STD_DEV_ALARM", &S::STD_DEV_ALARM },
        { 48, "STD_DEV_INTERVAL", &S::STD_DEV_INTERVAL },
        { 49, "AVG_LIMIT", &S::AVG_LIMIT },
        { 50, "AVG_ALARM", &S::AVG_ALARM },
        { 51, "AVG_INTERVAL", &S::AVG_INTERVAL },
        { 52, "COEFFICIENT1", &S::COEFFICIENT1 },
        { 53, "COEFFICIENT2", &S::COEFFICIENT2 },
        { 54, "COEFFICIENT3", &S::COEFFICIENT3 },
        { 55, "COEFFICIENT4", &S::COEFFICIENT4 },
        { 56, "COEFFICIENT5", &S::COEFFICIENT5 },
        { 57, "GPNUMBER1", &S::GPNUMBER1 },
        { 58, "GPNUMBER2", &S::GPNUMBER2 },
        { 59, "GPSTRING1", &S::GPSTRING1 },
        { 60, "GPSTRING2", &S::GPSTRING2 },
        { 61, "Unnamed61", &S::Unnamed61 },
        { 62, "DATA_EXCH_NUM", &S::DATA_EXCH_NUM },
        { 63, "MIKE11_LABEL_1", &S::MIKE11_LABEL_1 },
        { 64, "MIKE11_LABEL_2", &S::MIKE11_LABEL_2 },
        { 65, "NO_ALARM_INTERVAL", &S::NO_ALARM_INTERVAL },
        { 66, "Unnamed66", &S::Unnamed66 },
        { 67, "MBBASE_REGISTER", &S::MBBASE_REGISTER },
        { 68, "MBREGISTER_TYPE", &S::MBREGISTER_TYPE },
        { 69, "MBTAG_TYPE", &S::MBTAG_TYPE },
        { 70, "MBMSW", &S::MBMSW },
        { 71, "USE_REJECT_HIGH", &S::USE_REJECT_HIGH },
        { 72, "REJECT_HIGH_LIMIT", &S::REJECT_HIGH_LIMIT },
        { 73, "USE_REJECT_LOW", &S::USE_REJECT_LOW },
        { 74, "REJECT_LOW_LIMIT", &S::REJECT_LOW_LIMIT },
    } };
    // The table is a function-local static, so it is built once on first use and every later call
    // shares the same instance.
    return table;
}

} // namespace

// A default-constructed record has ENABLED false, so the reset below keeps false and the result is
// all defaults plus the keys.
TSensorSetup TSensorSetup::Defaults(const QString &station, const QString &sensor)
{
    TSensorSetup setup;
    setup.ResetToDefaults(station, sensor);
    return setup;
}

void TSensorSetup::ResetToDefaults(const QString &station, const QString &sensor)
{
    // ENABLED is saved first because assigning a fresh record resets it to false. Example: a
    // record with ENABLED true and DATA_TABLE "X", reset for ("S1", "LEVEL"), ends with ENABLED
    // true, DATA_TABLE "NB_DATA1", RIGHT_DIGIT 2, StationName "S1", and SensorName and TAGNAME
    // both "LEVEL".
    const bool enabled = ENABLED;
    *this = TSensorSetup();
    ENABLED = enabled;
    StationName = station;
    SensorName = sensor;
    // TAGNAME has no default of its own here; it takes the sensor name.
    TAGNAME = sensor;
}

bool TSensorSetup::Decode(const QVariantList &fields, TSensorSetup &out)
{
    // A fresh record is the decode target, so a list that fails part way cannot leave out half
    // overwritten.
    TSensorSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TSensorSetup::ToVariantList() const
{
    // Encoding walks the same table, so ToVariantList output fed back to Decode yields an equal
    // record (operator== compares every field).
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TSensorSetup::FieldNames()
{
    // The name list is built once on the first call; later calls return a reference to the same
    // list.
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
