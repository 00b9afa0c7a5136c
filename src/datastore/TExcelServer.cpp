/*
 * Writes measured values into one spreadsheet workbook per day through the libxlsxwriter C
 * library. StoreValue works out the day's name from the day-file pattern. When that name has
 * changed it closes the open workbook, when none is open it opens a new one under a free file
 * name, and then it appends one row. Close writes the workbook to disk and resets the per-day
 * state. m_nextRow is the next free row of the single sheet, counted from just below the header.
 */
#include "datastore/TExcelServer.h"

#include "suite/SuiteTime.h"

#include <QDir>
#include <QFileInfo>
#include <xlsxwriter.h>

namespace {

const QString DefaultExtension = QStringLiteral(".xlsx");
// The header row, in column order; StoreValue fills the first four cells of a row from station,
// sensor, time tag and kind code, and the fifth from the value.
const char *const Columns[] = { "STATION_ID", "SENSORNAME", "TIME_TAG", "SOURCE", "VALUE" };

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The day's name when it is free, else the first free "<name>-N<extension>" beside it.
QString freeName(const QString &name)
{
    if (!QFileInfo::exists(name))
        return name;
    const QFileInfo info(name);
    const QString suffix = info.completeSuffix();
    // The stem keeps the folder and drops the complete suffix, so for an existing "day.xlsx" the
    // candidates are "day-1.xlsx", "day-2.xlsx" and so on; a name with no suffix gets a bare "-N".
    const QString stem = info.path() + QLatin1Char('/')
        + (suffix.isEmpty() ? info.fileName() : info.fileName().chopped(suffix.size() + 1));
    // Counts up without an upper bound until a name is free, asking the file system again for each
    // candidate.
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace

TExcelServer::TExcelServer(const TDataStoreGroupSetup &definition)
    : TDayFileStore(definition, DefaultExtension)
{ }

TExcelServer::~TExcelServer()
{
    // Writes out a workbook still held in memory, so destroying the server does not lose the day's
    // rows.
    Close();
}

bool TExcelServer::Close()
{
    if (!m_workbook)
        return true;
    // The library writes the file and frees the workbook with its sheet, so the pointers are
    // cleared whatever the result; after a failed write no workbook stays open and the next
    // StoreValue opens a fresh one.
    const lxw_error result = workbook_close(m_workbook);
    m_workbook = nullptr;
    m_worksheet = nullptr;
    m_workbookFile.clear();
    m_dayName.clear();
    return result == LXW_NO_ERROR;
}

bool TExcelServer::OpenWorkbook(const QString &dayName)
{
    // Refuses when there is no day name or no output folder, or when the folder cannot be created
    // or written to; nothing is allocated in those cases.
    if (dayName.isEmpty() || m_definition.OutputFolder.isEmpty()
        || !QDir().mkpath(m_definition.OutputFolder)
        || !QFileInfo(m_definition.OutputFolder).isWritable())
        return false;
    const QString file = freeName(dayName);
    // The name passes through QFile::encodeName so the library receives it in the local
    // file-system encoding.
    m_workbook = workbook_new(QFile::encodeName(file).constData());
    if (!m_workbook)
        return false;
    m_worksheet = workbook_add_worksheet(m_workbook, "Data");
    if (!m_worksheet) {
        // A workbook without its sheet is closed again so that no half-built workbook stays open.
        workbook_close(m_workbook);
        m_workbook = nullptr;
        return false;
    }
    for (lxw_col_t column = 0; column < std::size(Columns); ++column)
        worksheet_write_string(m_worksheet, 0, column, Columns[column], nullptr);
    // Row 0 holds the header, so values start on row 1.
    m_nextRow = 1;
    m_dayName = dayName;
    m_workbookFile = file;
    return true;
}

bool TExcelServer::StoreValue(const QString &kind, const QString &station, const QString &sensor,
    const QString &timeTag, const QString &value, QString &message, QString &errorText)
{
    message.clear();
    if (!HasValueArguments(station, sensor, value, errorText))
        return false;

    // The comma-joined station, sensor, time tag and value identify the data in any error text.
    const QString data = QStringList { station, sensor, timeTag, value }.join(QLatin1Char(','));
    const QString dayName = m_dayFile.NameAt(SuiteNow());
    const auto failed = [&](const QString &file) {
        errorText = QStringLiteral("Unable to write to Excel File: ") + quoted(file)
            + QStringLiteral(" data for: ") + data;
        return false;
    };
    // A new day writes out the old day's workbook first.
    if (m_workbook && dayName != m_dayName) {
        // Copied before Close clears m_workbookFile, so the error names the file that failed.
        const QString oldFile = m_workbookFile;
        if (!Close())
            return failed(oldFile);
    }
    // Reached with no workbook at the start of a day, after a day change, or after an earlier
    // close or open failed.
    if (!m_workbook && !OpenWorkbook(dayName))
        return failed(dayName);

    // Rows beyond the sheet's last one are refused by the library: they fail like any write.
    const lxw_row_t row = m_nextRow;
    const QString cells[] = { station, sensor, timeTag, QString(DataKindCode(kind)) };
    // The && stops further writes after the first failure; the row counter is then not advanced,
    // so the next value goes to the same row.
    bool written = true;
    for (lxw_col_t column = 0; column < std::size(cells); ++column) {
        written = written
            && worksheet_write_string(
                   m_worksheet, row, column, cells[column].toUtf8().constData(), nullptr)
                == LXW_NO_ERROR;
    }
    bool isNumber = false;
    // A value such as " 12.5 " is written as the number 12.5; text that does not parse, or that
    // parses to an infinite or NaN value, is written as text exactly as it came.
    const double number = value.trimmed().toDouble(&isNumber);
    isNumber = isNumber && qIsFinite(number);
    written = written
        && (isNumber ? worksheet_write_number(m_worksheet, row, 4, number, nullptr)
                     : worksheet_write_string(
                         m_worksheet, row, 4, value.toUtf8().constData(), nullptr))
            == LXW_NO_ERROR;
    if (!written)
        return failed(m_workbookFile);
    ++m_nextRow;
    message = QStringLiteral("Data stored to: ") + m_workbookFile;
    return true;
}
