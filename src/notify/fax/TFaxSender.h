#pragma once

#include "notify/fax/TFaxModem.h"

#include <QObject>

class QTimer;
class TConsoleServices;
class TFaxChannel;

// The fax channel's send runs. Every SendInterval ms (tmrSendFax), when the queue holds a job and
// no run is active, a run starts with the first job's settings (none when they name no modem or
// no number: the job waits for the next tick). A run that cannot start because the job's modem is
// unknown or its device will not open shows "Fax: <reason>"; after the job's DialAttemps such
// runs the job fails ("Transmit failed. ...") and the next tick goes on with the next job. The
// run answers the modem's next-number question
// job by job, number by number in list order (blank numbers skipped), finishing each job after
// its last number; one attempt per number, the modem's own redials aside.
//
// Status lines: "Transmit started. ..." and "Transmit finished successfully. ..." at detail High
// only; "Transmit failed. ..." and "Fax: <reason>" at every detail level, so that an operator
// learns that a fax did not go out. No transmission lines when the job is gone (the outbox was
// cleared).
class TFaxSender final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFaxSender)

public:
    static constexpr int SendInterval = 10000; // ms
    // How long Stop() waits for a cancelled run to end.
    static constexpr int StopWaitMs = 5000;

    static inline const QString StartedText = QStringLiteral(
        "Transmit started. Seq = %p; Priority = %p; Fax = %p; Scheduled Time = %s");
    static inline const QString SucceededText = QStringLiteral(
        "Transmit finished successfully. Seq = %p; Priority = %p; Fax = %p; Scheduled Time = %s");
    static inline const QString FailedText
        = QStringLiteral("Transmit failed. Seq = %p; Priority = %p; Fax = %p; Scheduled Time = %s");
    static inline const QString ReceiveText = QStringLiteral("Fax Receiving is not supported");

    // The channel and the console outlive the sender. The send timer starts at once.
    TFaxSender(TFaxChannel &channel, TConsoleServices &console, QObject *parent = nullptr);
    // Stops first.
    ~TFaxSender() override;

    TFaxModem &Modem() { return m_modem; }
    bool SendBusy() const { return m_sendBusy; }

    // Stops the send timer, cancels an active run and waits for its end (letting events run),
    // StopWaitMs at most.
    void Stop();

    // Runs every SendInterval ms: starts a send run when the queue holds a job.
    QTimer *tmrSendFax;
    void tmrSendFaxTimer();

private:
    void startSendRun();
    void openFailed(const QString &reason);
    TFaxModem::Document nextNumber();
    void logEvent(int code);
    void runFinished();

    TFaxChannel &m_channel;
    TConsoleServices &m_console;
    TFaxModem m_modem;
    bool m_sendBusy = false;
    int m_openingSeq = 0; // the job whose settings the run being opened uses
};
