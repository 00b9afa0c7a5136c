/*
 * Converts the mux setup to and from its bus variant list through a one-entry field table that is
 * shared by decoding, encoding and naming.
 */
#include "suite/TMuxSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TMuxSetup;

const std::array<SetupField<R>, 1> &fieldTable()
{
    static const std::array<SetupField<R>, 1> table = { {
        { 1, "AppName", &R::AppName },
    } };
    return table;
}

} // namespace

bool TMuxSetup::Decode(const QVariantList &fields, TMuxSetup &out)
{
    TMuxSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TMuxSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TMuxSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
