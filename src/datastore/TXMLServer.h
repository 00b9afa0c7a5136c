#pragma once

#include "datastore/TDayFileStore.h"

#include <QFile>
#include <QXmlStreamWriter>
#include <memory>

// The data server of the XML store (type 6): one XML file a day in OutputFolder, named with
// FileNamePattern. The document is
//   <NB_DATA><DATA><STATION_ID/><SENSORNAME/><TIME_TAG/><SOURCE/><VALUE/></DATA>...</NB_DATA>
// with one DATA element per stored value. Values are appended as they come; Close (or the change
// of day) ends the document. Reopening the day's file continues its document.
class TXMLServer : public TDayFileStore
{
public:
    explicit TXMLServer(const TDataStoreGroupSetup &definition);
    ~TXMLServer() override;

    // Ends the open document, if any; false when that could not be written.
    bool Close() override;
    // Appends one DATA element for the value to the day's file.
    bool StoreValue(const QString &kind, const QString &station, const QString &sensor,
        const QString &timeTag, const QString &value, QString &message,
        QString &errorText) override;

    // The open file; empty when none is open.
    QString OpenFileName() const { return m_file.isOpen() ? m_file.fileName() : QString(); }

private:
    bool OpenDocument(const QString &fileName);

    QFile m_file;
    std::unique_ptr<QXmlStreamWriter> m_writer; // one per open document
};
