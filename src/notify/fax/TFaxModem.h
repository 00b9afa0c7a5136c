#pragma once

#include "core/TFaxRec.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

class TFaxPreparer;

// The fax sender: sends documents through a serial fax modem with efax, one efax run per dial
// attempt, on the window thread without ever blocking it. A send run goes:
//
//   Open(settings)  -> portOpened() or portFailed(reason)
//   StartTransmit() -> asks the next number before every transmission (an empty number ends
//                      the run), logs TransmitStarted, then TransmitOk or TransmitFailed
//                      for each, and ends with finished(error)
//   Cancel()        -> the running efax is stopped; finished(Cancelled) follows
//
// The modem is the serial device that the suite configuration's modem list names Modem. Class
// chooses efax's command set (auto detect lets efax ask the modem with AT+FCLASS=? and take the
// best class it offers). A busy or unanswered number is redialled up to DialAttemps times,
// RetryWait seconds apart. Before each number's transmission a copy of the document with the
// header line on every page is made away from the window thread (TFaxPreparer), a page at a
// time; efax's own header stays blank.
//
// Every efax session log goes to "SENDFAX.LOG", one line per transmission to "NBAlarmFAX.HIS",
// both in LogFolder().
class TFaxModem final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFaxModem)

public:
    enum LogCode
    {
        TransmitStarted,
        TransmitOk,
        TransmitFailed,
        Receive // a call coming in: this sender never answers one
    };
    Q_ENUM(LogCode)

    // finished(error): NoError, Cancelled, DocumentError, or efax's last exit status (1 busy,
    // 2 failure, 3 modem protocol error, 4 modem not responding, 5 terminated).
    static constexpr int NoError = 0;
    static constexpr int Cancelled = -1;
    static constexpr int DocumentError = -2;

    // efax leaves this many blank rows at the top of every page for its own header line (at
    // 196 lines per inch); the copy it is given starts that many rows down, so that the page
    // arrives as it was drawn.
    static constexpr int EfaxHeaderRows = 20;
    // A stuck efax is stopped after this long.
    static constexpr int EfaxTimeoutMs = 15 * 60 * 1000;
    // How long a cancelled efax may take to hang up before it is killed.
    static constexpr int CancelGraceMs = 1500;

    static inline const QString LogFileName = QStringLiteral("SENDFAX.LOG");
    static inline const QString HistoryFileName = QStringLiteral("NBAlarmFAX.HIS");

    // The answer to the next-number question: an empty Number ends the send run.
    struct Document
    {
        QString Number;
        QString File;
    };
    using NextNumberHandler = std::function<Document()>;

    explicit TFaxModem(QObject *parent = nullptr);
    // A running efax is killed; a copy being made is stopped.
    ~TFaxModem() override;

    void SetNextNumberHandler(NextNumberHandler handler) { m_nextNumber = std::move(handler); }
    // The suite configuration that names the modems (TSuiteConfig::FilePath() when empty).
    void SetConfigPath(const QString &path) { m_configPath = path; }
    // The efax program (found on PATH when it is a bare name).
    void SetProgram(const QString &program) { m_program = program; }
    // Where SENDFAX.LOG and NBAlarmFAX.HIS are kept (DefaultLogFolder() unless set).
    void SetLogFolder(const QString &folder) { m_logFolder = folder; }
    QString LogFolder() const;
    // The suite home's "FAX" folder; a folder for temporary files when there is no home.
    static QString DefaultLogFolder();

    // Finds the settings' modem and checks that its device opens; portOpened() or portFailed()
    // follows from the event loop.
    void Open(const TFaxRec &settings);
    // Starts sending: the first next-number question follows from the event loop.
    void StartTransmit();
    // Ends the send run; finished() follows. Nothing when no run is active.
    void Cancel();
    // True from Open until finished() (or portFailed()).
    bool Active() const { return m_active; }

    // The dial string for a number: the prefix and the number keeping only digits, "*", "#",
    // "+" and commas (dialling pauses); blanks, dashes, brackets and letters go, so that nothing
    // in a number can act as a modem command. Empty when no key is left to dial.
    static QString DialString(const QString &prefix, const QString &number);
    // efax's command-set option for a fax class (empty for auto detect).
    static QStringList ClassOptions(int faxClass);

signals:
    void portOpened();
    void portFailed(const QString &reason);
    void logged(int code);
    void finished(int error);

private:
    void nextTransmission();
    void copyPrepared();
    void documentFailed(const QString &problem);
    void dial();
    void efaxEnded(int exitCode, QProcess::ExitStatus status);
    void transmissionEnded(bool ok, const QString &result);
    void finish(int error);
    void appendLog(const QString &text) const;
    void appendHistory(const QString &result) const;

    NextNumberHandler m_nextNumber;
    QString m_configPath;
    QString m_program = QStringLiteral("efax");
    QString m_logFolder;

    TFaxRec m_settings;
    QString m_device;
    bool m_active = false;
    bool m_transmitting = false;
    bool m_cancelled = false;
    int m_lastError = NoError;

    Document m_document;
    QString m_prepared; // the copy with the header line
    int m_attempt = 0;
    int m_pages = 0;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QProcess> m_efax;
    QTimer m_redial;
    QTimer m_watchdog;
    QTimer m_killTimer;
    std::unique_ptr<TFaxPreparer> m_preparer; // the number's copy being made; goes before m_work
};
