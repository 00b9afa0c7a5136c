/*
 * Converts the decoder setup to and from its bus variant list through a one-entry field table that
 * the shared SetupFields helpers walk.
 */
#include "suite/TDecoderSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TDecoderSetup;

const std::array<SetupField<R>, 1> &fieldTable()
{
    static const std::array<SetupField<R>, 1> table = { {
        { 0, "AppName", &R::AppName },
    } };
    return table;
}

} // namespace

bool TDecoderSetup::Decode(const QVariantList &fields, TDecoderSetup &out)
{
    // Decoding into fresh and moving it only on success leaves out untouched on any failure.
    TDecoderSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TDecoderSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TDecoderSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
