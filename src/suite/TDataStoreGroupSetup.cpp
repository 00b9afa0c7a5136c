/*
 * Converts one data store's record to and from the setup server's variant list. One table of
 * position, name and member, built once, drives Decode, ToVariantList and FieldNames, and Defaults
 * builds the fallback record for a store id.
 */
#include "suite/TDataStoreGroupSetup.h"

#include "suite/SetupRecordFields.h"
#include "suite/SuiteHome.h"
#include "suite/SuiteTime.h"

namespace {

using R = TDataStoreGroupSetup;

const std::array<SetupField<R>, R::FieldCount> &fieldTable()
{
    // Row i gives element i's position, the name FieldNames reports and the member it reads and
    // writes.
    static const std::array<SetupField<R>, R::FieldCount> table = { {
        { 0, "GroupNumber", &R::GroupNumber },
        { 1, "GroupId", &R::GroupId },
        { 2, "Enabled", &R::Enabled },
        { 3, "DayFilePath", &R::DayFilePath },
        { 4, "Unnamed4", &R::Unnamed4 },
        { 5, "StoreType", &R::StoreType },
        { 6, "DatabaseName", &R::DatabaseName },
        { 7, "UserName", &R::UserName },
        { 8, "Password", &R::Password },
        { 9, "KeepDays", &R::KeepDays },
        { 10, "TimedInclude", &R::TimedInclude },
        { 11, "RandomInclude", &R::RandomInclude },
        { 12, "OutputFolder", &R::OutputFolder },
        { 13, "FileNamePattern", &R::FileNamePattern },
        { 14, "Unnamed14", &R::Unnamed14 },
        { 15, "Unnamed15", &R::Unnamed15 },
        { 16, "Unnamed16", &R::Unnamed16 },
        { 17, "Unnamed17", &R::Unnamed17 },
        { 18, "Unnamed18", &R::Unnamed18 },
    } };
    return table;
}

} // namespace

TDataStoreGroupSetup TDataStoreGroupSetup::Defaults(const QString &id)
{
    TDataStoreGroupSetup setup;
    // Examples: " 7 " trims to "7" and gives 7; "A7", or "40000", which is past qint16, gives 0.
    setup.GroupNumber = id.trimmed().toShort(); // 0 when the id is no number
    setup.GroupId = id;
    setup.OutputFolder = HomeDir() + QStringLiteral("LOG/");
    // The current suite time, narrowed to qint32.
    setup.Unnamed18 = qint32(SuiteNow());
    return setup;
}

bool TDataStoreGroupSetup::Decode(const QVariantList &fields, TDataStoreGroupSetup &out)
{
    // Decoding into a fresh record keeps out unchanged when Decode fails.
    TDataStoreGroupSetup fresh;
    if (!SetupFields::Decode(fieldTable(), FieldCount, fields, fresh))
        return false;
    out = std::move(fresh);
    return true;
}

QVariantList TDataStoreGroupSetup::ToVariantList() const
{
    return SetupFields::Encode(fieldTable(), FieldCount, *this);
}

const QStringList &TDataStoreGroupSetup::FieldNames()
{
    // Built once, on the first call, and shared after that.
    static const QStringList names = SetupFields::Names(fieldTable(), FieldCount);
    return names;
}
