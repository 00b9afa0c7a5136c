/*
 * Writes the XML store's day files. StoreValue gets the file name for the current time, closes the
 * previous document when the name changes, opens or resumes the document, and appends one DATA
 * element through a QXmlStreamWriter bound to m_file. The writer lives only while its file is
 * open: OpenDocument creates it after positioning the file. Close appends the closing root tag
 * straight to the file and then drops the writer.
 */
#include "datastore/TXMLServer.h"

#include "suite/SuiteTime.h"

#include <QDir>

namespace {

const QString DefaultExtension = QStringLiteral(".xml");
// The closing root tag is written by hand rather than by the writer, and OpenDocument searches for
// it when it reopens a file.
const QByteArray RootEnd = QByteArrayLiteral("</NB_DATA>");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The text without the control characters an XML document cannot hold.
QString xmlText(const QString &text)
{
    QString clean = text;
    clean.removeIf([](QChar c) {
        // Keeps tab, LF and CR and removes every other code below 0x20; for example, a text with a
        // 0x01 between two letters keeps only the letters.
        return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r');
    });
    return clean;
}

} // namespace

TXMLServer::TXMLServer(const TDataStoreGroupSetup &definition)
    : TDayFileStore(definition, DefaultExtension)
{ }

TXMLServer::~TXMLServer()
{
    // Ends any open document so its closing tag is written when the server goes away.
    Close();
}

bool TXMLServer::Close()
{
    if (!m_file.isOpen())
        return true;
    // The closing tag is written only when the writer has no error, but the writer and file are
    // released in every case.
    const bool ended = !m_writer->hasError() && m_file.write(RootEnd + '\n') == RootEnd.size() + 1
        && m_file.flush();
    m_writer.reset();
    m_file.close();
    return ended;
}

bool TXMLServer::OpenDocument(const QString &fileName)
{
    // mkpath creates OutputFolder when needed; an empty folder setting is refused instead of
    // writing to the current directory.
    if (fileName.isEmpty() || m_definition.OutputFolder.isEmpty()
        || !QDir().mkpath(m_definition.OutputFolder))
        return false;
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::ReadWrite))
        return false;

    // A document this store ended before goes on where its closing tag stood; one that was never
    // ended (the program stopped) simply goes on at its end.
    const QByteArray existing = m_file.readAll();
    const qsizetype rootEnd = existing.lastIndexOf(RootEnd);
    // Cutting the file at the last closing tag drops that tag and anything after it, so new DATA
    // elements land inside the root.
    if (rootEnd >= 0 && !m_file.resize(rootEnd)) {
        m_file.close();
        return false;
    }
    // readAll left the position at the old end, and resize does not move it, so this seek puts
    // writing at the new end.
    m_file.seek(m_file.size());

    m_writer = std::make_unique<QXmlStreamWriter>(&m_file);
    // Only a blank file gets the XML declaration and the opening root tag; the root tag goes
    // straight to m_file after the writer's declaration.
    if (existing.trimmed().isEmpty()) {
        m_writer->writeStartDocument();
        m_file.write("\n<NB_DATA>\n");
    }
    if (m_writer->hasError()) {
        m_writer.reset();
        m_file.close();
        return false;
    }
    return true;
}

bool TXMLServer::StoreValue(const QString &kind, const QString &station, const QString &sensor,
    const QString &timeTag, const QString &value, QString &message, QString &errorText)
{
    message.clear();
    if (!HasValueArguments(station, sensor, value, errorText))
        return false;

    const QString fileName = m_dayFile.NameAt(SuiteNow());
    const auto failed = [&]() {
        errorText = QStringLiteral("Unable to write to XML File: ") + quoted(fileName)
            + QStringLiteral(" data for: ")
            + QStringList { station, sensor, timeTag, value }.join(QLatin1Char(','));
        return false;
    };
    if (m_file.isOpen() && m_file.fileName() != fileName)
        Close(); // a new day
    if (!m_file.isOpen() && !OpenDocument(fileName))
        return failed();

    m_writer->writeStartElement(QStringLiteral("DATA"));
    m_writer->writeTextElement(QStringLiteral("STATION_ID"), xmlText(station));
    m_writer->writeTextElement(QStringLiteral("SENSORNAME"), xmlText(sensor));
    m_writer->writeTextElement(QStringLiteral("TIME_TAG"), xmlText(timeTag));
    m_writer->writeTextElement(QStringLiteral("SOURCE"), QString(DataKindCode(kind)));
    m_writer->writeTextElement(QStringLiteral("VALUE"), xmlText(value));
    m_writer->writeEndElement();
    // A newline after each element keeps one DATA element per line.
    m_writer->writeCharacters(QStringLiteral("\n"));
    // Each value is flushed before success is reported, so a write error shows up on the value
    // that caused it.
    if (m_writer->hasError() || !m_file.flush())
        return failed();
    message = QStringLiteral("Data stored to: ") + fileName;
    return true;
}
