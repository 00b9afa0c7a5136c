/*
 * Decodes, encodes and lists the column names of TRTUServerSetup through the shared SetupFields
 * helpers, driven by a one-row table that ties AppName to its element index and column name.
 */
#include "suite/TRTUServerSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TRTUServerSetup;

const std::array<SetupField<R>, 1> &fieldTable()
{
    static const std::array<SetupField<R>, 1> table = { {
        { 5, "AppName", &R::AppName },
    } };
    return table;
}

} // namespace

bool TRTUServerSetup::Decode(const QVariantList &fields, TRTUServerSetup &out)
{
    // Decoding into a fresh record and moving it over only on success leaves out as it was when
    // decoding fails.
    TRTUServerSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TRTUServerSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TRTUServerSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
