/*
 * Maps the record's single field, AppName at position 0, to and from the setup server's variant
 * list through the shared table helpers. Decode fills a fresh record and copies it into out only
 * on success, so out stays as it was on failure.
 */
#include "suite/TDDSSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TDDSSetup;

const std::array<SetupField<R>, 1> &fieldTable()
{
    static const std::array<SetupField<R>, 1> table = { {
        { 0, "AppName", &R::AppName },
    } };
    return table;
}

} // namespace

bool TDDSSetup::Decode(const QVariantList &fields, TDDSSetup &out)
{
    TDDSSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TDDSSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TDDSSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
