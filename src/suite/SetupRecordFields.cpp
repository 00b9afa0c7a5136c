/*
 * Converts between setup record fields and QVariants. Each Read overload accepts only value types
 * that fit its field and returns false otherwise, leaving out unchanged. Integers go through
 * toInteger, which checks the range and refuses fractions; floats must be finite and within the
 * single range. The Write overloads widen small integers to int and float to double, and Unwrap
 * takes the inner value out of a QDBusVariant.
 */
#include "suite/SetupRecordFields.h"

#include <QDBusVariant>
#include <cmath>
#include <limits>

namespace {

bool isNumber(const QVariant &v)
{
    // Bool and Char count as numbers, so true reads as 1 into an integer field and a number reads
    // into a text field.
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

// A whole number in [lo, hi] from a number or a numeric text; fractions are refused.
bool toInteger(const QVariant &v, qint64 lo, qint64 hi, qint64 &out)
{
    bool ok = false;
    qint64 n = 0;
    // Floating values pass only when whole: 3.0 gives 3, and 3.5 fails.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // hi + 1 as a double is exact for every field's range and is 2^63 for the widest, which
        // no qint64 holds.
        if (!std::isfinite(d) || d != std::trunc(d) || d < double(lo) || d >= double(hi) + 1.0)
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
        // Text is trimmed first, so " 42 " reads as 42; text with a fraction fails toLongLong.
        n = v.toString().trimmed().toLongLong(&ok);
    }
    // Example for quint8: 300 converts to 300 but fails n > 255.
    if (!ok || n < lo || n > hi)
        return false;
    out = n;
    return true;
}

template<typename T> bool readInteger(const QVariant &v, T &out)
{
    qint64 n = 0;
    if (!toInteger(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n))
        return false;
    out = T(n);
    return true;
}

} // namespace

namespace SetupFields {

QVariant Unwrap(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

bool Read(const QVariant &v, QString &out)
{
    // Text fields take strings, byte arrays and numbers in their toString form; anything else is
    // refused.
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray && !isNumber(v))
        return false;
    out = v.toString();
    return true;
}

bool Read(const QVariant &v, bool &out)
{
    if (v.typeId() == QMetaType::Bool) {
        out = v.toBool();
        return true;
    }
    qint64 n = 0;
    // Any whole number makes a bool, 0 false and anything else true; 2.5 or non-numeric text
    // fails.
    if (!toInteger(v, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
        return false;
    out = n != 0;
    return true;
}

bool Read(const QVariant &v, qint16 &out)
{
    return readInteger(v, out);
}

bool Read(const QVariant &v, qint32 &out)
{
    return readInteger(v, out);
}

bool Read(const QVariant &v, quint8 &out)
{
    return readInteger(v, out);
}

bool Read(const QVariant &v, float &out)
{
    bool ok = false;
    double d = 0;
    // Other types leave ok false and are refused.
    if (isNumber(v))
        d = v.toDouble(&ok);
    else if (v.typeId() == QMetaType::QString)
        d = v.toString().trimmed().toDouble(&ok);
    // A number beyond a single's range would become an infinity, which no record holds.
    if (!ok || !std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return false;
    out = float(d);
    return true;
}

QVariant Write(const QString &value)
{
    return QVariant(value);
}

QVariant Write(bool value)
{
    return QVariant(value);
}

QVariant Write(qint16 value)
{
    // qint16 and quint8 are stored as int.
    return QVariant(int(value));
}

QVariant Write(qint32 value)
{
    return QVariant(int(value));
}

QVariant Write(quint8 value)
{
    return QVariant(int(value));
}

QVariant Write(float value)
{
    return QVariant(double(value));
}

} // namespace SetupFields
