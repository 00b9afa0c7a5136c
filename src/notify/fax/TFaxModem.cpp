/*
 * Drives a fax send run on the window thread without blocking it. Open checks that the configured
 * modem's device opens, and StartTransmit makes a working folder. Each transmission then goes from
 * nextTransmission (the next-number question), through TFaxPreparer's copy on its own thread, to
 * copyPrepared and dial. Dial starts one efax process per attempt, and efaxEnded either redials or
 * ends the number. Every step is gated by m_active, m_transmitting and m_cancelled; Cancel hands
 * the end to whichever stage is running, and finish ends the run at most once.
 */
#include "notify/fax/TFaxModem.h"

#include "notify/TModemList.h"
#include "notify/fax/TFaxPreparer.h"
#include "suite/Clock.h"
#include "suite/SuiteHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int MaxDialValue = 65535; // DialAttemps and RetryWait are 16-bit for the modem
constexpr int StationIdLength = 20;

// Turns efax's exit status into the text used for the log and the history. efaxEnded maps a crash
// or kill to 5.
QString exitMeaning(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("sent");
    case 1:
        return QStringLiteral("number busy or modem in use");
    case 2:
        return QStringLiteral("failed");
    case 3:
        return QStringLiteral("modem protocol error");
    case 4:
        return QStringLiteral("modem not responding");
    case 5:
        return QStringLiteral("terminated");
    default:
        return QStringLiteral("exit status %1").arg(code);
    }
}

// Only printable ASCII reaches the modem's identification.
QString stationId(const QString &text)
{
    // Control characters and non-ASCII characters are dropped before the cut, so "Büro 1\t"
    // becomes "Bro 1", and at most 20 characters remain.
    QString out;
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += c;
    return out.left(StationIdLength);
}

QString stamp()
{
    return Clock::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One line of a history field: tabs and line breaks would split the record.
QString field(QString text)
{
    // Each tab, newline or carriage return becomes a space, which keeps a history line at six
    // fields.
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

} // namespace

TFaxModem::TFaxModem(QObject *parent)
    : QObject(parent)
{
    // The redial timer calls dial directly, so a retry skips both the next-number question and the
    // page copy for the same number.
    m_redial.setSingleShot(true);
    connect(&m_redial, &QTimer::timeout, this, &TFaxModem::dial);
    m_watchdog.setSingleShot(true);
    // The watchdog kills an efax that runs past EfaxTimeoutMs. efaxEnded then sees a crash exit,
    // which it treats as code 5.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        appendLog(QStringLiteral("efax took too long: stopped"));
        if (m_efax)
            m_efax->kill();
    });
    m_killTimer.setSingleShot(true);
    // After Cancel's SIGTERM, this kills an efax that has not hung up within CancelGraceMs.
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_efax)
            m_efax->kill();
    });
}

TFaxModem::~TFaxModem()
{
    // The preparer goes first because its destructor interrupts the thread and waits for it, and
    // that thread writes into m_work's folder.
    m_preparer.reset(); // stops before its next page
    if (m_efax) {
        // Disconnecting first keeps efaxEnded from running while the object is being destroyed.
        m_efax->disconnect(this);
        m_efax->kill();
        m_efax->waitForFinished(1000);
    }
}

QString TFaxModem::DefaultLogFolder()
{
    const QString home = HomeDir();
    if (!home.isEmpty() && QFileInfo(home).isDir())
        return QDir(home).filePath(QStringLiteral("FAX"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("nbalarm-fax"));
}

QString TFaxModem::LogFolder() const
{
    return m_logFolder.isEmpty() ? DefaultLogFolder() : m_logFolder;
}

// Only keys make a string diallable. With prefix "0," and number "(030) 12-34" the result is
// "0,0301234". With prefix "," and number "--" only "," is left, and since no key remains the
// result is empty.
QString TFaxModem::DialString(const QString &prefix, const QString &number)
{
    QString out;
    bool diallable = false;
    for (const QChar c : prefix + number) {
        const bool key = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('*')
            || c == QLatin1Char('#');
        if (key || c == QLatin1Char(',') || c == QLatin1Char('+'))
            out += c;
        diallable = diallable || key;
    }
    return diallable ? out : QString(); // pauses alone dial nobody
}

QStringList TFaxModem::ClassOptions(int faxClass)
{
    // Class 3 maps to efax's -o0. Any value other than 1, 2 or 3, including 0, gives no option.
    switch (faxClass) {
    case 1:
        return { QStringLiteral("-o1") };
    case 2:
        return { QStringLiteral("-o2") };
    case 3:
        return { QStringLiteral("-o0") }; // efax's option for class 2.0
    default:
        return {}; // efax asks the modem (AT+FCLASS=?) and takes 2.0, 2 or 1, best first
    }
}

void TFaxModem::Open(const TFaxRec &settings)
{
    // The settings are copied for the whole run; dial and efaxEnded read the prefix, the attempts
    // and the wait from this copy.
    m_settings = settings;
    m_cancelled = false;
    m_lastError = NoError;
    m_active = true;
    const std::optional<TModemList::SerialModem> modem
        = TModemList::Load(m_configPath).FindSerial(settings.Modem);
    QString problem;
    if (!modem) {
        problem = QStringLiteral("No fax modem named \"%1\"").arg(settings.Modem);
    } else {
        m_device = modem->Device;
        // The device is opened only as a test and closed at once. O_NONBLOCK keeps the open from
        // waiting on the serial line, and O_NOCTTY keeps the device from becoming a controlling
        // terminal.
        const int fd = ::open(
            QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            problem = QStringLiteral("Cannot open %1: %2")
                          .arg(m_device, QString::fromLocal8Bit(std::strerror(errno)));
        else
            ::close(fd);
    }
    // Both outcomes are signalled through the event loop, so the caller's slots never run inside
    // Open.
    if (!problem.isEmpty()) {
        m_active = false;
        appendLog(QStringLiteral("=== %1 no send run: %2").arg(stamp(), problem));
        QMetaObject::invokeMethod(
            this, [this, problem] { emit portFailed(problem); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, &TFaxModem::portOpened, Qt::QueuedConnection);
}

void TFaxModem::StartTransmit()
{
    if (!m_active)
        return;
    // One temporary folder serves the whole run. Every number's copy is written to the same
    // page.tif in it, and finish deletes the folder.
    m_work = std::make_unique<QTemporaryDir>();
    QMetaObject::invokeMethod(this, &TFaxModem::nextTransmission, Qt::QueuedConnection);
}

void TFaxModem::Cancel()
{
    // A second Cancel, or a Cancel without an active run, does nothing. Each branch below leaves
    // the end to the stage that owns it.
    if (!m_active || m_cancelled)
        return;
    m_cancelled = true;
    m_redial.stop();
    if (m_preparer) {
        m_preparer->requestInterruption();
        return; // copyPrepared finishes the run
    }
    if (m_efax && m_efax->state() != QProcess::NotRunning) {
        m_efax->terminate(); // efax hangs up on SIGTERM
        m_killTimer.start(CancelGraceMs);
        return; // efaxEnded finishes the run
    }
    // When no copy and no efax is running (for example, while waiting to redial), the run is
    // finished from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { finish(Cancelled); }, Qt::QueuedConnection);
}

void TFaxModem::nextTransmission()
{
    if (!m_active || m_cancelled)
        return;
    // Without a handler the answer is an empty Document, which ends the run at once.
    m_document = m_nextNumber ? m_nextNumber() : Document();
    if (m_cancelled) // the question may have cleared the outbox
        return;
    // A blank number ends the run with the last recorded error. finished therefore reports NoError
    // only when no transmission of the run failed.
    if (m_document.Number.trimmed().isEmpty()) {
        finish(m_lastError);
        return;
    }
    m_transmitting = true;
    // The attempt and page counts start fresh for each number. A problem found below still passes
    // through transmissionEnded, so it is recorded and the next number is asked.
    m_attempt = 0;
    m_pages = 0;
    emit logged(TransmitStarted);

    QString problem;
    const QString dialString = DialString(m_settings.DialPrefix, m_document.Number);
    if (dialString.isEmpty())
        problem = QStringLiteral("nothing to dial in \"%1\"").arg(m_document.Number);
    // Without a valid work folder, for example when the temporary folder could not be made, there
    // is nowhere to write the copy.
    m_prepared
        = m_work && m_work->isValid() ? m_work->filePath(QStringLiteral("page.tif")) : QString();
    if (problem.isEmpty() && m_prepared.isEmpty())
        problem = QStringLiteral("no folder for the page copy");
    if (!problem.isEmpty()) {
        documentFailed(problem);
        return;
    }
    // The copy is made away from the window thread, a page at a time; the dial follows.
    m_preparer = std::make_unique<TFaxPreparer>(
        m_document.File, m_prepared, m_settings, Clock::currentDateTime());
    // finished is emitted from the preparer's thread and delivered queued to this object's thread,
    // so copyPrepared runs on the window thread after run() returns.
    connect(m_preparer.get(), &QThread::finished, this, &TFaxModem::copyPrepared);
    m_preparer->start();
}

void TFaxModem::copyPrepared()
{
    if (!m_preparer)
        return;
    const std::unique_ptr<TFaxPreparer> done = std::move(m_preparer); // waits for its last step
    if (m_cancelled) {
        finish(Cancelled);
        return;
    }
    if (!done->Ok()) {
        documentFailed(
            done->Error().isEmpty() ? QStringLiteral("unusable document") : done->Error());
        return;
    }
    // The page count is kept for the history line.
    m_pages = done->Pages();
    dial();
}

void TFaxModem::documentFailed(const QString &problem)
{
    appendLog(
        QStringLiteral("=== %1 fax to %2 not sent: %3").arg(stamp(), m_document.Number, problem));
    // A document fault sets DocumentError for the run's end but does not stop the run; the next
    // number is still asked.
    m_lastError = DocumentError;
    transmissionEnded(false, problem);
}

void TFaxModem::dial()
{
    if (m_cancelled)
        return;
    ++m_attempt;
    // A setting of 0 or less still allows one attempt; with DialAttemps 3, attempts 1 to 3 are
    // logged "of 3".
    const int attempts = qBound(1, m_settings.DialAttemps, MaxDialValue);
    appendLog(QStringLiteral("=== %1 fax to %2 (attempt %3 of %4) via %5: %6")
                  .arg(stamp(), m_document.Number)
                  .arg(m_attempt)
                  .arg(attempts)
                  .arg(m_device, m_document.File));

    // The empty value after -h gives efax a blank header, because the copy already carries the
    // header line.
    QStringList arguments { QStringLiteral("-d"), m_device, QStringLiteral("-v"),
        QStringLiteral("ewin"), QStringLiteral("-h"), QString() };
    const QString id = stationId(m_settings.StationID);
    if (!id.isEmpty())
        arguments << QStringLiteral("-l") << id;
    arguments << ClassOptions(m_settings.Class);
    // A leading "AT" is dropped in either case, so "ATS7=60" and "S7=60" give the same -i value.
    QString init = m_settings.ModemStr.trimmed();
    if (init.startsWith(QLatin1String("AT"), Qt::CaseInsensitive))
        init = init.mid(2);
    if (!init.isEmpty())
        arguments << QStringLiteral("-i") << init;
    arguments << QStringLiteral("-t") << DialString(m_settings.DialPrefix, m_document.Number)
              << m_prepared;

    m_efax = std::make_unique<QProcess>();
    // Merged channels put all of efax's output in one stream, which efaxEnded reads whole for the
    // log and for the failed-dial check.
    m_efax->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_efax.get(), &QProcess::finished, this, &TFaxModem::efaxEnded);
    // A program that never starts emits no finished signal, so this path ends the attempt as a
    // crash. Other errors are left to finished.
    connect(m_efax.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            efaxEnded(-1, QProcess::CrashExit);
    });
    m_efax->start(m_program, arguments);
    m_watchdog.start(EfaxTimeoutMs);
}

void TFaxModem::efaxEnded(int exitCode, QProcess::ExitStatus status)
{
    // Once m_efax has been released, a later notification for the same process is ignored.
    if (!m_efax)
        return;
    m_watchdog.stop();
    m_killTimer.stop();
    const QString output = QString::fromLocal8Bit(m_efax->readAll());
    const QString startError
        = m_efax->error() == QProcess::FailedToStart ? m_efax->errorString() : QString();
    m_efax.release()->deleteLater(); // this slot may run inside one of its signals
    // A crash or kill, including the watchdog's, counts as status 5.
    const int code = status == QProcess::NormalExit ? exitCode : 5;
    appendLog(output.trimmed());
    if (!startError.isEmpty())
        appendLog(QStringLiteral("cannot start %1: %2").arg(m_program, startError));
    appendLog(QStringLiteral("=== efax: %1").arg(exitMeaning(code)));

    // A cancelled run ends here whatever efax reported, and it is not redialled.
    if (m_cancelled) {
        finish(Cancelled);
        return;
    }
    if (code == 0) {
        transmissionEnded(true, exitMeaning(0));
        return;
    }
    // Busy (1), or a dial that found no answer (efax reports that as a failed dial).
    const bool redial
        = code == 1 || (code == 2 && output.contains(QLatin1String("dial command failed")));
    // With DialAttemps 3, attempts 1 and 2 may each be followed by a redial after RetryWait
    // seconds, and attempt 3 ends the number.
    if (redial && m_attempt < qBound(1, m_settings.DialAttemps, MaxDialValue)) {
        const int wait = qBound(0, m_settings.RetryWait, MaxDialValue);
        appendLog(QStringLiteral("=== redial in %1 s").arg(wait));
        m_redial.start(wait * 1000);
        return;
    }
    // When the program could not start, status 2 is recorded and the start error becomes the
    // result.
    m_lastError = startError.isEmpty() ? code : 2;
    transmissionEnded(false, startError.isEmpty() ? exitMeaning(code) : startError);
}

void TFaxModem::transmissionEnded(bool ok, const QString &result)
{
    // This guard makes repeated calls harmless, since finish calls here even when no transmission
    // is under way.
    if (!m_transmitting)
        return;
    m_transmitting = false;
    appendHistory(ok ? QStringLiteral("sent") : QStringLiteral("failed: ") + result);
    emit logged(ok ? TransmitOk : TransmitFailed);
    // After a cancel no further number is asked; finish emits finished.
    if (!m_cancelled)
        QMetaObject::invokeMethod(this, &TFaxModem::nextTransmission, Qt::QueuedConnection);
}

void TFaxModem::finish(int error)
{
    if (!m_active)
        return;
    // A number cut short (cancelled while dialling or waiting to redial) did not get its fax.
    transmissionEnded(false, QStringLiteral("cancelled"));
    m_active = false;
    m_redial.stop();
    // Deleting the work folder also removes the last page copy.
    m_work.reset();
    emit finished(error);
}

// Each call opens the log, appends to it and closes it. When the file cannot be opened, the text
// is dropped.
void TFaxModem::appendLog(const QString &text) const
{
    if (text.isEmpty())
        return;
    const QString folder = LogFolder();
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(LogFileName));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(text.toUtf8() + '\n');
}

void TFaxModem::appendHistory(const QString &result) const
{
    const QString folder = LogFolder();
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(HistoryFileName));
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    // A history line has six tab-separated fields: time, number, modem, pages, document file and
    // result. Pages is 0 for a number that failed before its copy was made.
    const QStringList fields { stamp(), field(m_document.Number), field(m_settings.Modem),
        QString::number(m_pages), field(m_document.File), field(result) };
    file.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
}
