#pragma once

#include "core/TFaxRec.h"

#include <QDateTime>
#include <QString>
#include <QThread>
#include <functional>

// Makes the copy of a fax document that one number gets: the header line drawn on every page,
// efax's header rows taken off the top (TFaxModem::EfaxHeaderRows). A page is read, drawn on and
// written before the next one is read, so one page image is in memory at a time however long
// the document is.
//
// As a thread, it makes the copy away from the window thread: start() it, and when finished()
// arrives read Ok(), Error() and Pages(). requestInterruption() stops it before its next page.
class TFaxPreparer final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFaxPreparer)

public:
    // Asked before every page; true stops the copy ("cancelled").
    using StopCheck = std::function<bool()>;

    // when: the date and time the header line shows.
    TFaxPreparer(QString document, QString target, TFaxRec settings, QDateTime when,
        QObject *parent = nullptr);
    // Stops the copy before its next page and waits for the thread.
    ~TFaxPreparer() override;

    // Valid once the thread has finished.
    bool Ok() const { return m_ok; }
    QString Error() const { return m_error; }
    int Pages() const { return m_pages; }

    // The copy itself, on the calling thread. False with the reason in *error when the document
    // is unusable, the copy cannot be written or stop() said so. Needs a QGuiApplication.
    static bool Prepare(const QString &document, const QString &target, const TFaxRec &settings,
        const QDateTime &when, QString *error = nullptr, int *pages = nullptr,
        const StopCheck &stop = {});

protected:
    void run() override;

private:
    const QString m_document;
    const QString m_target;
    const TFaxRec m_settings;
    const QDateTime m_when;
    bool m_ok = false;
    QString m_error;
    int m_pages = 0;
};
