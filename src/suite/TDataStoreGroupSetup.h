#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The definition of one data store as the setup server keeps it. On the bus the record travels
// as a variant list of 19 elements, field i at element i.
struct TDataStoreGroupSetup
{
    qint16 GroupNumber = 0; // 0
    QString GroupId; // 1
    bool Enabled = false; // 2: only enabled stores are loaded and checked
    QString DayFilePath; // 3: folder of a day-file store
    QString Unnamed4; // 4
    quint8 StoreType = 0; // 5: 0 None, 1 KELDAR, 2 ORACLE, 3 LOGGER, ... 10 POSTGRES
    QString DatabaseName; // 6: data source name of the SQL types; names the store in messages
    QString UserName; // 7
    QString Password; // 8: enciphered (Base64 of the suite cipher's output)
    qint32 KeepDays = 0; // 9: days a log store keeps its files
    QString TimedInclude = QStringLiteral("*"); // 10: "*" or "station.sensor" entries
    QString RandomInclude = QStringLiteral("*"); // 11
    QString OutputFolder; // 12: folder of the log, spreadsheet and XML stores
    QString FileNamePattern = QStringLiteral("yyyymmdd.log"); // 13
    quint8 Unnamed14 = 0; // 14
    QString Unnamed15; // 15
    bool Unnamed16 = false; // 16
    bool Unnamed17 = false; // 17
    qint32 Unnamed18 = 0; // 18: a suite time

    static constexpr int FieldCount = 19;

    // The record used when the setup server gives no usable answer for the store id: the id as
    // GroupId and, read as a number, as GroupNumber; not enabled; OutputFolder the home's "LOG/";
    // element 18 the current suite time.
    static TDataStoreGroupSetup Defaults(const QString &id);
    // False, and out untouched, when there are fewer than FieldCount elements or an element is
    // null or of a type that does not convert to its field. Extra elements are ignored.
    static bool Decode(const QVariantList &fields, TDataStoreGroupSetup &out);
    QVariantList ToVariantList() const;
    static const QStringList &FieldNames();

    bool operator==(const TDataStoreGroupSetup &other) const = default;
};
