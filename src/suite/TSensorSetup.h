#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The alarm and storage setup of one sensor as the setup server keeps it. On the bus the record
// travels as a variant list: element i holds field i in the order below. The field names are the
// column names of the sensor table in the suite's data store.
struct TSensorSetup
{
    // Directions of the four limit checks (HIGH_HIGH_ALARM, HIGH_ALARM, LOW_ALARM, LOW_LOW_ALARM).
    enum Direction : quint8
    {
        NONE = 0,
        ABOVE = 1,
        BELOW = 2
    };

    QString StationName; // 0
    QString SensorName; // 1
    QString EQUATION; // 2
    QString TAGNAME; // 3
    QString Unnamed4; // 4
    QString RAWLIST; // 5
    bool ENABLED = false; // 6
    qint16 RIGHT_DIGIT = 2; // 7
    bool IS_TEXT = false; // 8
    qint32 ROUNDOFF_TIME = 0; // 9
    qint32 DATA_STORE_INTERVAL = 0; // 10
    qint32 ALERT_ID = 0; // 11
    quint8 ALERT_TYPE = 1; // 12
    QString TEMPLATE_NAME; // 13
    qint16 LEFT_DIGIT = 1; // 14
    QString UNITS; // 15
    quint8 STATUS = 0; // 16
    float REFERENCE_1 = 0; // 17
    float REFERENCE_2 = 0; // 18
    QString DATA_TABLE = QStringLiteral("NB_DATA1"); // 19
    QString DESCRIPTION; // 20
    QString MANUFACTURER; // 21
    QString MODEL_NUMBER; // 22
    QString SHEF_PE_CODE; // 23
    QString PARAMETER_CODE; // 24
    QString ALT_PARAMETER_CODE_1; // 25
    QString ALT_PARAMETER_CODE_2; // 26
    QString RATING_TABLE; // 27
    float OFFSET = 0; // 28
    float SHIFT = 0; // 29
    float HIGH_HIGH_LIMIT = 0; // 30
    quint8 HIGH_HIGH_ALARM = NONE; // 31
    float HIGH_LIMIT = 0; // 32
    quint8 HIGH_ALARM = NONE; // 33
    float LOW_LIMIT = 0; // 34
    quint8 LOW_ALARM = NONE; // 35
    float LOW_LOW_LIMIT = 0; // 36
    quint8 LOW_LOW_ALARM = NONE; // 37
    float ROC_LIMIT = 0; // 38
    quint8 ROC_ALARM = 0; // 39
    qint32 ROC_INTERVAL = 0; // 40
    float DEADBAND = 0; // 41
    qint32 NO_CHANGE_INTERVAL = 0; // 42
    quint8 NO_CHANGE_ALARM = 0; // 43
    QString TEXT_LIMIT; // 44
    quint8 TEXT_ALARM = 0; // 45
    float STD_DEV_LIMIT = 0; // 46
    quint8 STD_DEV_ALARM = 0; // 47
    qint32 STD_DEV_INTERVAL = 0; // 48
    float AVG_LIMIT = 0; // 49
    quint8 AVG_ALARM = 0; // 50
    qint32 AVG_INTERVAL = 0; // 51
    float COEFFICIENT1 = 0; // 52
    float COEFFICIENT2 = 0; // 53
    float COEFFICIENT3 = 0; // 54
    float COEFFICIENT4 = 0; // 55
    float COEFFICIENT5 = 0; // 56
    float GPNUMBER1 = 0; // 57
    float GPNUMBER2 = 0; // 58
    QString GPSTRING1; // 59
    QString GPSTRING2; // 60
    QString Unnamed61; // 61
    QString DATA_EXCH_NUM; // 62
    QString MIKE11_LABEL_1; // 63
    QString MIKE11_LABEL_2; // 64
    qint32 NO_ALARM_INTERVAL = 0; // 65
    quint8 Unnamed66 = 0; // 66
    qint32 MBBASE_REGISTER = 1; // 67
    quint8 MBREGISTER_TYPE = 4; // 68
    quint8 MBTAG_TYPE = 5; // 69
    quint8 MBMSW = 1; // 70
    bool USE_REJECT_HIGH = false; // 71
    float REJECT_HIGH_LIMIT = 0; // 72
    bool USE_REJECT_LOW = false; // 73
    float REJECT_LOW_LIMIT = 0; // 74

    static constexpr int FieldCount = 75;

    // The record used when the setup server gives no usable answer: every field at its default,
    // the keys set to (station, sensor) and TAGNAME to the sensor name. ENABLED is false.
    static TSensorSetup Defaults(const QString &station, const QString &sensor);

    // Sets every field to its default for (station, sensor) but leaves ENABLED as it is, which is
    // what a failed query does to the caller's record.
    void ResetToDefaults(const QString &station, const QString &sensor);

    // Decodes a record from the server's variant list (element i = field i). Returns false and
    // leaves out untouched when there are too few elements, an element is null, or an element
    // does not convert to its field's type (text, bool, 16-bit, 32-bit, 8-bit, float). Extra
    // elements are ignored.
    static bool Decode(const QVariantList &fields, TSensorSetup &out);

    // The record as the server sends it: field i as element i (text as QString, bool as bool,
    // integers as int, single as double).
    QVariantList ToVariantList() const;

    // The column names in field order ("Unnamed4", "Unnamed61", "Unnamed66" for the unnamed ones;
    // the sensor table's key columns "STE_STATION_ID" and "SENSORNAME" for the two keys).
    static const QStringList &FieldNames();

    bool operator==(const TSensorSetup &other) const = default;
};
