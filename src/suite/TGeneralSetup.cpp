/*
 * Converts the general setup to and from its 33-element bus variant list. One table of nine rows
 * drives decoding, encoding and the position names, so a new field needs a member and a row, and
 * the array count must grow with the rows.
 */
#include "suite/TGeneralSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TGeneralSetup;

const std::array<SetupField<R>, 9> &fieldTable()
{
    static const std::array<SetupField<R>, 9> table = { {
        { 6, "Stations", &R::Stations },
        { 14, "UseRTU", &R::UseRTU },
        { 15, "UseDecoder", &R::UseDecoder },
        { 16, "UseMux", &R::UseMux },
        { 17, "UseDAPS", &R::UseDAPS },
        { 18, "UseDDS", &R::UseDDS },
        { 30, "ExcludeMux", &R::ExcludeMux },
        { 31, "UseEUMETSATDecoder", &R::UseEUMETSATDecoder },
        { 32, "UseMBRTU", &R::UseMBRTU },
    } };
    return table;
}

} // namespace

bool TGeneralSetup::Decode(const QVariantList &fields, TGeneralSetup &out)
{
    TGeneralSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TGeneralSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TGeneralSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
