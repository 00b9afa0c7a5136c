#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <variant>

// The machinery the setup records share: a record is a table of its named fields, each at its
// element position of the record's variant list (positions not listed are carried by the server
// but not read here). Decoding takes a field from a matching number, a numeric text for numbers,
// a number for a text, any whole number for a flag; a null element, a fraction for a whole
// number, a number out of its field's range or any other type refuses the whole record.

template<typename R>
using SetupFieldRef
    = std::variant<QString R::*, bool R::*, qint16 R::*, qint32 R::*, quint8 R::*, float R::*>;

template<typename R> struct SetupField
{
    int Index;
    const char *Name;
    SetupFieldRef<R> Member;
};

namespace SetupFields {

// Elements of a bus "av" may arrive wrapped in QDBusVariant.
QVariant Unwrap(const QVariant &v);

bool Read(const QVariant &v, QString &out);
bool Read(const QVariant &v, bool &out);
bool Read(const QVariant &v, qint16 &out);
bool Read(const QVariant &v, qint32 &out);
bool Read(const QVariant &v, quint8 &out);
bool Read(const QVariant &v, float &out);

// The wire form of a field: text as text, flag as bool, whole numbers as int, single as double.
QVariant Write(const QString &value);
QVariant Write(bool value);
QVariant Write(qint16 value);
QVariant Write(qint32 value);
QVariant Write(quint8 value);
QVariant Write(float value);

// Decodes the named fields of table from fields into record. False (record then partly written:
// decode into a copy) when there are fewer than fieldCount elements or a named field's element
// does not decode. Extra elements are ignored.
template<typename R, std::size_t N>
bool Decode(const std::array<SetupField<R>, N> &table, int fieldCount, const QVariantList &fields,
    R &record)
{
    if (fields.size() < fieldCount)
        return false;
    for (const SetupField<R> &field : table) {
        const QVariant v = Unwrap(fields.at(field.Index));
        if (!v.isValid() || v.isNull())
            return false;
        const bool ok
            = std::visit([&](auto member) { return Read(v, record.*member); }, field.Member);
        if (!ok)
            return false;
    }
    return true;
}

// The record's variant list: fieldCount elements, the named fields at their positions and an
// empty text at every other position.
template<typename R, std::size_t N>
QVariantList Encode(const std::array<SetupField<R>, N> &table, int fieldCount, const R &record)
{
    QVariantList list(fieldCount, QVariant(QString()));
    for (const SetupField<R> &field : table)
        list[field.Index]
            = std::visit([&](auto member) { return Write(record.*member); }, field.Member);
    return list;
}

// One name per position: the field's name, or "Field<i>" where no field of this system sits.
template<typename R, std::size_t N>
QStringList Names(const std::array<SetupField<R>, N> &table, int fieldCount)
{
    QStringList names;
    for (int i = 0; i < fieldCount; ++i)
        names.append(QStringLiteral("Field%1").arg(i));
    for (const SetupField<R> &field : table)
        names[field.Index] = QLatin1String(field.Name);
    return names;
}

} // namespace SetupFields
