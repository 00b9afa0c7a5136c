#pragma once

#include "datastore/TDayFileStore.h"

struct lxw_workbook;
struct lxw_worksheet;

// The data server of the spreadsheet store (type 5): one .xlsx workbook a day in OutputFolder,
// named with FileNamePattern. Its sheet "Data" has a header row STATION_ID, SENSORNAME, TIME_TAG,
// SOURCE, VALUE and one row per stored value. A workbook is built in memory and written when the
// store closes or the day changes; a day whose workbook already exists gets a new one beside it
// ("20240305-1.xlsx"), so a written workbook is never overwritten.
class TExcelServer : public TDayFileStore
{
public:
    explicit TExcelServer(const TDataStoreGroupSetup &definition);
    ~TExcelServer() override;

    // Writes the open workbook, if any; false when it could not be written.
    bool Close() override;
    // Adds one row for the value to the day's workbook.
    bool StoreValue(const QString &kind, const QString &station, const QString &sensor,
        const QString &timeTag, const QString &value, QString &message,
        QString &errorText) override;

    // The file the open workbook is written to; empty when none is open.
    QString WorkbookFileName() const { return m_workbookFile; }

private:
    bool OpenWorkbook(const QString &dayName);

    lxw_workbook *m_workbook = nullptr; // written and freed by Close
    lxw_worksheet *m_worksheet = nullptr; // belongs to m_workbook
    QString m_dayName; // the day's name from the pattern
    QString m_workbookFile; // where the workbook goes (the day's name, or one beside it)
    quint32 m_nextRow = 0;
};
