/*
 * Maps the record's single field, DataStores at position 0, to and from the setup server's variant
 * list through the shared table helpers. Decode fills a fresh record and copies it into out only
 * on success, so out stays as it was on failure.
 */
#include "suite/TDataServerSetup.h"

#include "suite/SetupRecordFields.h"

namespace {

using R = TDataServerSetup;

const std::array<SetupField<R>, 1> &fieldTable()
{
    static const std::array<SetupField<R>, 1> table = { {
        { 0, "DataStores", &R::DataStores },
    } };
    return table;
}

} // namespace

bool TDataServerSetup::Decode(const QVariantList &fields, TDataServerSetup &out)
{
    TDataServerSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TDataServerSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TDataServerSetup::FieldNames()
{
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
