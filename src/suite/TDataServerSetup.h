#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The suite's data storage setup. On the bus the record travels as a variant list of
// 1 elements, field at its element position; positions without a field here are
// the setup server's and are not read.
struct TDataServerSetup
{
    QString DataStores; // 0: ids of the data stores, comma-separated

    static constexpr int FieldCount = 1;

    // The record used when the setup server gives no usable answer.
    static TDataServerSetup Defaults() { return {}; }
    // False, and out untouched, when there are fewer than FieldCount elements or a field's
    // element is null or of a type that does not convert. Extra elements are ignored.
    static bool Decode(const QVariantList &fields, TDataServerSetup &out);
    QVariantList ToVariantList() const;
    // One name per position ("Field<i>" where no field sits).
    static const QStringList &FieldNames();

    bool operator==(const TDataServerSetup &other) const = default;
};
