#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The suite's general setup: which servers the suite uses and its stations. On the bus the record
// travels as a variant list of 33 elements, field at its element position; positions without a
// field here are the setup server's and are not read.
struct TGeneralSetup
{
    QString Stations; // 6: station names, comma-separated
    bool UseRTU = false; // 14: the RTU poller is used
    bool UseDecoder = false; // 15: a decoder is used
    bool UseMux = false; // 16: a mux is used
    bool UseDAPS = false; // 17: DAPS is used
    bool UseDDS = false; // 18: DDS is used
    bool ExcludeMux = false; // 30: the mux is left out of the subscriptions
    bool UseEUMETSATDecoder = false; // 31: the EUMETSAT decoder is the decoder
    bool UseMBRTU = false; // 32: the second RTU poller is used

    static constexpr int FieldCount = 33;

    // The record used when the setup server gives no usable answer.
    static TGeneralSetup Defaults() { return {}; }
    // False, and out untouched, when there are fewer than FieldCount elements or a field's
    // element is null or of a type that does not convert. Extra elements are ignored.
    static bool Decode(const QVariantList &fields, TGeneralSetup &out);
    QVariantList ToVariantList() const;
    // One name per position ("Field<i>" where no field sits).
    static const QStringList &FieldNames();

    bool operator==(const TGeneralSetup &other) const = default;
};
