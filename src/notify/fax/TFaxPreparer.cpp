/*
 * Produces one number's copy of a fax document on a worker thread. run() calls the static Prepare
 * with the thread's interruption flag as the stop check, and stores the result, reason and page
 * count for the owner to read after finished(). Prepare streams each page from the reader through
 * the header drawing to the writer, stopping at the first failure.
 */
#include "notify/fax/TFaxPreparer.h"

#include "notify/fax/TFaxHeader.h"
#include "notify/fax/TFaxImage.h"
#include "notify/fax/TFaxModem.h"

#include <QImage>

TFaxPreparer::TFaxPreparer(
    QString document, QString target, TFaxRec settings, QDateTime when, QObject *parent)
    : QThread(parent)
    , m_document(std::move(document))
    , m_target(std::move(target))
    , m_settings(std::move(settings))
    , m_when(std::move(when))
{ }

TFaxPreparer::~TFaxPreparer()
{
    // Interrupting before waiting lets a running copy stop at its next page check, so destruction
    // waits for at most the page in progress.
    requestInterruption();
    wait();
}

void TFaxPreparer::run()
{
    m_ok = Prepare(m_document, m_target, m_settings, m_when, &m_error, &m_pages,
        [this] { return isInterruptionRequested(); });
}

bool TFaxPreparer::Prepare(const QString &document, const QString &target, const TFaxRec &settings,
    const QDateTime &when, QString *error, int *pages, const StopCheck &stop)
{
    // Every failure sets the reason and returns false, leaving *pages unchanged.
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    TFaxImage::PageReader reader;
    if (!reader.Open(document))
        return fail(reader.Error());
    TFaxImage::PageWriter writer;
    if (!writer.Open(target, true)) // efax reads up to the RTC
        return fail(writer.Error());

    const int count = reader.Count();
    if (count < 1)
        return fail(QStringLiteral("%1 has no pages").arg(document));
    const QFont font = TFaxHeader::Font(settings);
    // Pages are numbered from 1 of count, and only Page changes in the loop; the third page of
    // five shows as 3 of 5.
    TFaxHeader::Values values { when, settings.StationID, 1, count };
    QImage page; // the one page in memory, its buffer used again for every page
    for (int p = 0; p < count; ++p) {
        if (stop && stop())
            return fail(QStringLiteral("cancelled"));
        if (!reader.Next(page))
            return fail(reader.Error().isEmpty() ? QStringLiteral("Cannot read %1").arg(document)
                                                 : reader.Error());
        // Each page must have the fax width and must be taller than the rows taken off its top.
        if (page.width() != TFaxImage::Width || page.height() <= TFaxModem::EfaxHeaderRows)
            return fail(QStringLiteral("%1 is not a fax page").arg(document));
        values.Page = p + 1;
        TFaxHeader::Draw(page, TFaxHeader::Expand(settings.FaxHeader, values), font);
        if (!writer.Write(page, p, count, TFaxModem::EfaxHeaderRows))
            return fail(writer.Error());
    }
    // Close can still fail, so success and the page count are reported only after it.
    if (!writer.Close())
        return fail(writer.Error());
    if (pages)
        *pages = count;
    return true;
}
