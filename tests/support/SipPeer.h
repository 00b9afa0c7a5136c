#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A called party on 127.0.0.1: sipp running a scenario of ours, one call after the other. Each
// answer's SDP points the audio at mediaPort (an RtpSink's port), since sipp itself cannot check
// the media it receives (nor does it send any: every answer is a silent party). Its message log
// tells how many INVITEs arrived.
class SipPeer final
{
public:
    enum class Behaviour
    {
        AnswerWaitBye, // answer, wait for the caller's BYE
        AnswerThenBye, // answer, hang up (BYE) after byeAfterMs
        Busy, // 486 Busy Here
        Decline, // 603 Decline
        RingNoAnswer, // rings until the caller gives up (CANCEL)
        ForgedBusy, // 486 with a reason phrase that holds a terminal escape sequence (no "[":
                    // sipp would take it for a keyword)
    };

    SipPeer() = default;
    ~SipPeer();
    SipPeer(const SipPeer &) = delete;
    SipPeer &operator=(const SipPeer &) = delete;

    // Starts sipp for calls calls (it ends after them); false, with the reason in Error(), when
    // sipp does not start or does not listen within a few seconds.
    bool Start(Behaviour behaviour, int calls, quint16 mediaPort, int byeAfterMs = 0);
    void Stop();

    quint16 Port() const { return m_port; }
    // sip:<user>@127.0.0.1:<port>, what a test dials.
    QString Address(const QString &user = QStringLiteral("100")) const;
    // INVITEs received so far (from the message log).
    int Invites() const;
    // sipp ended after its calls; ExitCode() 0 when every call went as its scenario says.
    bool Finished() const { return m_process.state() == QProcess::NotRunning; }
    int ExitCode() const { return m_process.exitCode(); }
    QString Error() const { return m_error; }
    QString MessageLog() const;

    static QString Scenario(Behaviour behaviour, int byeAfterMs);
    static quint16 FreeUdpPort();

private:
    bool startOnce(const QString &scenario, int calls, quint16 mediaPort);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
