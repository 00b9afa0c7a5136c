#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The setup of the decoder. On the bus the record travels as a variant list of
// 1 elements, field at its element position; positions without a field here are
// the setup server's and are not read.
struct TDecoderSetup
{
    QString AppName; // 0: application the decoder hands its data to

    static constexpr int FieldCount = 1;

    // The record used when the setup server gives no usable answer.
    static TDecoderSetup Defaults() { return {}; }
    // False, and out untouched, when there are fewer than FieldCount elements or a field's
    // element is null or of a type that does not convert. Extra elements are ignored.
    static bool Decode(const QVariantList &fields, TDecoderSetup &out);
    QVariantList ToVariantList() const;
    // One name per position ("Field<i>" where no field sits).
    static const QStringList &FieldNames();

    bool operator==(const TDecoderSetup &other) const = default;
};
