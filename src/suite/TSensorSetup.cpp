#include "suite/TSensorSetup.h"

#include <QDBusVariant>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

namespace {

using FieldRef = std::variant<QString TSensorSetup::*, bool TSensorSetup::*, qint16 TSensorSetup::*,
    qint32 TSensorSetup::*, quint8 TSensorSetup::*, float TSensorSetup::*>;

struct Field
{
    const char *name;
    FieldRef member;
};

using S = TSensorSetup;

// One row per field, in wire order.
const std::array<Field, TSensorSetup::FieldCount> &fieldTable()
{
    static const std::array<Field, TSensorSetup::FieldCount> table = { {
        { "STE_STATION_ID", &S::StationName },
        { "SENSORNAME", &S::SensorName },
        { "EQUATION", &S::EQUATION },
        { "TAGNAME", &S::TAGNAME },
        { "Unnamed4", &S::Unnamed4 },
        { "RAWLIST", &S::RAWLIST },
        { "ENABLED", &S::ENABLED },
        { "RIGHT_DIGIT", &S::RIGHT_DIGIT },
        { "IS_TEXT", &S::IS_TEXT },
        { "ROUNDOFF_TIME", &S::ROUNDOFF_TIME },
        { "DATA_STORE_INTERVAL", &S::DATA_STORE_INTERVAL },
        { "ALERT_ID", &S::ALERT_ID },
        { "ALERT_TYPE", &S::ALERT_TYPE },
        { "TEMPLATE_NAME", &S::TEMPLATE_NAME },
        { "LEFT_DIGIT", &S::LEFT_DIGIT },
        { "UNITS", &S::UNITS },
        { "STATUS", &S::STATUS },
        { "REFERENCE_1", &S::REFERENCE_1 },
        { "REFERENCE_2", &S::REFERENCE_2 },
        { "DATA_TABLE", &S::DATA_TABLE },
        { "DESCRIPTION", &S::DESCRIPTION },
        { "MANUFACTURER", &S::MANUFACTURER },
        { "MODEL_NUMBER", &S::MODEL_NUMBER },
        { "SHEF_PE_CODE", &S::SHEF_PE_CODE },
        { "PARAMETER_CODE", &S::PARAMETER_CODE },
        { "ALT_PARAMETER_CODE_1", &S::ALT_PARAMETER_CODE_1 },
        { "ALT_PARAMETER_CODE_2", &S::ALT_PARAMETER_CODE_2 },
        { "RATING_TABLE", &S::RATING_TABLE },
        { "OFFSET", &S::OFFSET },
        { "SHIFT", &S::SHIFT },
        { "HIGH_HIGH_LIMIT", &S::HIGH_HIGH_LIMIT },
        { "HIGH_HIGH_ALARM", &S::HIGH_HIGH_ALARM },
        { "HIGH_LIMIT", &S::HIGH_LIMIT },
        { "HIGH_ALARM", &S::HIGH_ALARM },
        { "LOW_LIMIT", &S::LOW_LIMIT },
        { "LOW_ALARM", &S::LOW_ALARM },
        { "LOW_LOW_LIMIT", &S::LOW_LOW_LIMIT },
        { "LOW_LOW_ALARM", &S::LOW_LOW_ALARM },
        { "ROC_LIMIT", &S::ROC_LIMIT },
        { "ROC_ALARM", &S::ROC_ALARM },
        { "ROC_INTERVAL", &S::ROC_INTERVAL },
        { "DEADBAND", &S::DEADBAND },
        { "NO_CHANGE_INTERVAL", &S::NO_CHANGE_INTERVAL },
        { "NO_CHANGE_ALARM", &S::NO_CHANGE_ALARM },
        { "TEXT_LIMIT", &S::TEXT_LIMIT },
        { "TEXT_ALARM", &S::TEXT_ALARM },
        { "STD_DEV_LIMIT", &S::STD_DEV_LIMIT },
        { "STD_DEV_ALARM", &S::STD_DEV_ALARM },
        { "STD_DEV_INTERVAL", &S::STD_DEV_INTERVAL },
        { "AVG_LIMIT", &S::AVG_LIMIT },
        { "AVG_ALARM", &S::AVG_ALARM },
        { "AVG_INTERVAL", &S::AVG_INTERVAL },
        { "COEFFICIENT1", &S::COEFFICIENT1 },
        { "COEFFICIENT2", &S::COEFFICIENT2 },
        { "COEFFICIENT3", &S::COEFFICIENT3 },
        { "COEFFICIENT4", &S::COEFFICIENT4 },
        { "COEFFICIENT5", &S::COEFFICIENT5 },
        { "GPNUMBER1", &S::GPNUMBER1 },
        { "GPNUMBER2", &S::GPNUMBER2 },
        { "GPSTRING1", &S::GPSTRING1 },
        { "GPSTRING2", &S::GPSTRING2 },
        { "Unnamed61", &S::Unnamed61 },
        { "DATA_EXCH_NUM", &S::DATA_EXCH_NUM },
        { "MIKE11_LABEL_1", &S::MIKE11_LABEL_1 },
        { "MIKE11_LABEL_2", &S::MIKE11_LABEL_2 },
        { "NO_ALARM_INTERVAL", &S::NO_ALARM_INTERVAL },
        { "Unnamed66", &S::Unnamed66 },
        { "MBBASE_REGISTER", &S::MBBASE_REGISTER },
        { "MBREGISTER_TYPE", &S::MBREGISTER_TYPE },
        { "MBTAG_TYPE", &S::MBTAG_TYPE },
        { "MBMSW", &S::MBMSW },
        { "USE_REJECT_HIGH", &S::USE_REJECT_HIGH },
        { "REJECT_HIGH_LIMIT", &S::REJECT_HIGH_LIMIT },
        { "USE_REJECT_LOW", &S::USE_REJECT_LOW },
        { "REJECT_LOW_LIMIT", &S::REJECT_LOW_LIMIT },
    } };
    return table;
}

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// An integer in [lo, hi] from a number or a numeric text; fractions are refused.
bool toInteger(const QVariant &v, qint64 lo, qint64 hi, qint64 &out)
{
    bool ok = false;
    qint64 n = 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::trunc(d) || d < double(lo) || d > double(hi))
            return false;
        n = qint64(d);
        ok = true;
    } else if (v.typeId() == QMetaType::ULongLong) {
        const quint64 u = v.toULongLong(&ok);
        ok = ok && u <= quint64(std::numeric_limits<qint64>::max());
        n = qint64(u);
    } else if (isNumber(v)) {
        n = v.toLongLong(&ok);
    } else if (v.typeId() == QMetaType::QString) {
        n = v.toString().trimmed().toLongLong(&ok);
    }
    if (!ok || n < lo || n > hi)
        return false;
    out = n;
    return true;
}

struct Decoder
{
    const QVariant &v;

    bool operator()(QString &out) const
    {
        if (v.typeId() == QMetaType::QString) {
            out = v.toString();
            return true;
        }
        if (v.typeId() == QMetaType::QByteArray || isNumber(v)) {
            out = v.toString();
            return true;
        }
        return false;
    }
    bool operator()(bool &out) const
    {
        if (v.typeId() == QMetaType::Bool) {
            out = v.toBool();
            return true;
        }
        qint64 n = 0;
        if (!toInteger(
                v, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
            return false;
        out = n != 0;
        return true;
    }
    bool operator()(qint16 &out) const { return integer(out); }
    bool operator()(qint32 &out) const { return integer(out); }
    bool operator()(quint8 &out) const { return integer(out); }
    bool operator()(float &out) const
    {
        bool ok = false;
        double d = 0;
        if (isNumber(v))
            d = v.toDouble(&ok);
        else if (v.typeId() == QMetaType::QString)
            d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return false;
        out = float(d);
        return true;
    }

    template<typename T> bool integer(T &out) const
    {
        qint64 n = 0;
        if (!toInteger(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n))
            return false;
        out = T(n);
        return true;
    }
};

} // namespace

TSensorSetup TSensorSetup::Defaults(const QString &station, const QString &sensor)
{
    TSensorSetup setup;
    setup.ResetToDefaults(station, sensor);
    return setup;
}

void TSensorSetup::ResetToDefaults(const QString &station, const QString &sensor)
{
    const bool enabled = ENABLED;
    *this = TSensorSetup();
    ENABLED = enabled;
    StationName = station;
    SensorName = sensor;
    TAGNAME = sensor;
}

bool TSensorSetup::Decode(const QVariantList &fields, TSensorSetup &out)
{
    if (fields.size() < FieldCount)
        return false;
    TSensorSetup fresh;
    const auto &table = fieldTable();
    for (int i = 0; i < FieldCount; ++i) {
        QVariant v = fields.at(i);
        if (v.typeId() == qMetaTypeId<QDBusVariant>()) // elements of a bus "av" arrive wrapped
            v = qvariant_cast<QDBusVariant>(v).variant();
        if (!v.isValid() || v.isNull())
            return false;
        const bool ok = std::visit(
            [&](auto member) { return Decoder { v }(fresh.*member); }, table[i].member);
        if (!ok)
            return false;
    }
    out = std::move(fresh);
    return true;
}

QVariantList TSensorSetup::ToVariantList() const
{
    QVariantList list;
    list.reserve(FieldCount);
    for (const Field &f : fieldTable()) {
        std::visit(
            [&](auto member) {
                const auto &value = this->*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool>)
                    list.append(QVariant(value));
                else if constexpr (std::is_same_v<T, float>)
                    list.append(QVariant(double(value)));
                else
                    list.append(QVariant(int(value)));
            },
            f.member);
    }
    return list;
}

const QStringList &TSensorSetup::FieldNames()
{
    static const QStringList names = [] {
        QStringList n;
        for (const Field &f : fieldTable())
            n.append(QLatin1String(f.name));
        return n;
    }();
    return names;
}
