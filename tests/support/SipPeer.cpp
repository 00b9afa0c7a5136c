/*
 * Plays a called party on loopback by writing a sipp scenario for the chosen Behaviour into a
 * temporary folder and running sipp on it. Start ends any earlier run, writes the scenario and
 * retries startOnce. startOnce picks free SIP and media ports, starts sipp and polls until the SIP
 * port is taken. sipp writes each message it receives to messages.log in the same folder, which
 * MessageLog and Invites read back while it runs or after it ends. Stop, which the destructor also
 * runs, asks sipp to end and kills it if it is still running.
 */
#include "SipPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

namespace {

const char *const Head = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="called party">
)";

// A reply to the INVITE: the headers of the request, our tag on To.
QString reply(const QString &status, const QString &extra = {}, const QString &body = {})
{
    // retrans="500" has sipp retransmit the reply, first after 500 ms. The [last_...] keywords
    // copy the INVITE's headers. The To tag, built from pid and call number, differs for each
    // call, and [len] becomes the body's length.
    QString text = QStringLiteral("  <send retrans=\"500\"><![CDATA[\n\nSIP/2.0 ") + status
        + QStringLiteral("\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                         "[last_Call-ID:]\n[last_CSeq:]\n"
                         "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n")
        + extra + QStringLiteral("Content-Length: [len]\n\n") + body
        + QStringLiteral("\n]]></send>\n");
    return text;
}

// [sink_port] is filled from the -key sink_port given to sipp, so the caller sends its audio to
// the RtpSink; only payload type 0 (PCMU) is offered.
const char *const Sdp = "v=0\n"
                        "o=peer 53655765 2353687637 IN IP4 127.0.0.1\n"
                        "s=-\n"
                        "c=IN IP4 127.0.0.1\n"
                        "t=0 0\n"
                        "m=audio [sink_port] RTP/AVP 0\n"
                        "a=rtpmap:0 PCMU/8000\n";

// A provisional reply, sent once without retransmission.
QString ringing()
{
    return QStringLiteral("  <send><![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n"
                          "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                          "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n");
}

} // namespace

SipPeer::~SipPeer()
{
    Stop();
}

QString SipPeer::Scenario(Behaviour behaviour, int byeAfterMs)
{
    QString xml = QString::fromLatin1(Head);
    // Every scenario starts by waiting for the INVITE; rrs keeps its Record-Route set for the
    // requests that follow.
    xml += QStringLiteral("  <recv request=\"INVITE\" crlf=\"true\" rrs=\"true\"/>\n");
    switch (behaviour) {
    case Behaviour::Busy:
    case Behaviour::Decline:
    case Behaviour::ForgedBusy:
        // The three refusals share one path: a final error reply, then the caller's ACK, after
        // which the call is over.
        xml += reply(behaviour == Behaviour::Busy ? QStringLiteral("486 Busy Here")
                : behaviour == Behaviour::Decline ? QStringLiteral("603 Decline")
                                                  : QStringLiteral("486 Busy\x1b]0;forged\aHere"));
        xml += QStringLiteral("  <recv request=\"ACK\"/>\n");
        break;
    case Behaviour::RingNoAnswer:
        xml += ringing();
        // The CANCEL is answered, then the INVITE with 487 (its CSeq number, method INVITE).
        xml += QStringLiteral(
            "  <recv request=\"CANCEL\">\n"
            "    <action>\n"
            "      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
            "assign_to=\"cseq\"/>\n"
            "    </action>\n"
            "  </recv>\n"
            "  <send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
            "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
            "Content-Length: 0\n\n]]></send>\n"
            "  <send><![CDATA[\n\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n"
            "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\n"
            "Content-Length: 0\n\n]]></send>\n"
            "  <recv request=\"ACK\"/>\n");
        break;
    case Behaviour::AnswerWaitBye:
    case Behaviour::AnswerThenBye:
        xml += ringing();
        xml += reply(QStringLiteral("200 OK"), QStringLiteral("Content-Type: application/sdp\n"),
            QString::fromLatin1(Sdp));
        if (behaviour == Behaviour::AnswerWaitBye) {
            xml += QStringLiteral(
                "  <recv request=\"ACK\" crlf=\"true\"/>\n"
                "  <recv request=\"BYE\"/>\n"
                "  <send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
                "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n");
        } else {
            // The BYE goes from us (the INVITE's To) to the caller (its From).
            xml += QStringLiteral("  <recv request=\"ACK\" crlf=\"true\">\n"
                                  "    <action>\n"
                                  "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
                                  "assign_to=\"caller\"/>\n"
                                  "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" "
                                  "assign_to=\"callee\"/>\n"
                                  "    </action>\n"
                                  "  </recv>\n");
            // The pause starts after the ACK, so byeAfterMs counts from the confirmed answer; 0
            // sends the BYE at once.
            xml += QStringLiteral("  <pause milliseconds=\"%1\"/>\n").arg(byeAfterMs);
            // The saved From and To values go in swapped, and the call ends only when the caller
            // answers the BYE with 200.
            xml += QStringLiteral(
                "  <send retrans=\"500\"><![CDATA[\n\nBYE [next_url] SIP/2.0\n"
                "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                "From: [$callee]\nTo: [$caller]\n[last_Call-ID:]\nCSeq: 2 BYE\n"
                "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n"
                "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
                "  <recv response=\"200\" crlf=\"true\"/>\n");
        }
        break;
    }
    xml += QStringLiteral("</scenario>\n");
    return xml;
}

quint16 SipPeer::FreeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose; the socket closes on return, so the port is free again and
    // another program may take it first.
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

bool SipPeer::Start(Behaviour behaviour, int calls, quint16 mediaPort, int byeAfterMs)
{
    // A sipp still running from an earlier Start is ended first, so one peer can run several
    // scenarios in a row; Truncate drops the leftover of a longer earlier scenario.
    Stop();
    const QString scenario = m_dir.filePath(QStringLiteral("peer.xml"));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write %1").arg(scenario);
        return false;
    }
    // toLatin1 matches the ISO-8859-1 encoding that the scenario head declares.
    file.write(Scenario(behaviour, byeAfterMs).toLatin1());
    file.close();

    // Free ports are picked before sipp takes them; another program may be quicker, so a sipp
    // that ends at once is started again on other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // After five failed attempts, Error() holds the reason from the last one.
        if (startOnce(scenario, calls, mediaPort))
            return true;
        if (m_process.state() != QProcess::NotRunning)
            break; // running but deaf: no use trying again
    }
    return false;
}

bool SipPeer::startOnce(const QString &scenario, int calls, quint16 mediaPort)
{
    // Two different free ports: both are held while the second is picked.
    quint16 media = 0;
    {
        // Both sockets live until the end of this block, so the system cannot hand out the same
        // port twice; they are released just before sipp binds the ports.
        QUdpSocket sip, rtp;
        sip.bind(QHostAddress::LocalHost, 0);
        rtp.bind(QHostAddress::LocalHost, 0);
        m_port = sip.localPort();
        media = rtp.localPort();
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("sipp.out")));
    m_process.setWorkingDirectory(m_dir.path());
    // -p and -mp put sipp on those ports and -m ends it after calls calls. -key supplies mediaPort
    // for the SDP's [sink_port]. -trace_msg with -message_file writes messages.log, which Invites
    // reads. All output goes to sipp.out through the merged channels.
    m_process.start(QStringLiteral("sipp"),
        { QStringLiteral("-sf"), scenario, QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-mp"),
            QString::number(media), QStringLiteral("-m"), QString::number(calls),
            QStringLiteral("-key"), QStringLiteral("sink_port"), QString::number(mediaPort),
            QStringLiteral("-nostdin"), QStringLiteral("-trace_msg"),
            QStringLiteral("-message_file"), m_dir.filePath(QStringLiteral("messages.log")),
            QStringLiteral("-timeout"), QStringLiteral("300s") });
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("sipp does not start: %1").arg(m_process.errorString());
        return false;
    }
    // Listening once the port is taken.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QUdpSocket probe;
        // A bind with DontShareAddress fails once sipp holds the port, which is taken as
        // listening; probes repeat every 20 ms for at most five seconds.
        if (!probe.bind(QHostAddress::LocalHost, m_port, QAbstractSocket::DontShareAddress))
            return true;
        probe.close();
        // sipp ended early, for example because another program took the port first; Start may
        // then try again on new ports.
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    // Waiting lets an ended sipp finish writing sipp.out; its first 1500 bytes go into the error.
    m_process.waitForFinished(1000);
    QFile out(m_dir.filePath(QStringLiteral("sipp.out")));
    out.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("sipp does not listen on port %1: %2")
                  .arg(m_port)
                  .arg(QString::fromLocal8Bit(out.readAll().left(1500)));
    return false;
}

void SipPeer::Stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // terminate first so sipp can end on its own; kill only if it is still running after three
        // seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString SipPeer::Address(const QString &user) const
{
    return QStringLiteral("sip:%1@127.0.0.1:%2").arg(user).arg(m_port);
}

QString SipPeer::MessageLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("messages.log")));
    // Empty until sipp has written the log, as before the first message arrives.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll());
}

int SipPeer::Invites() const
{
    // Each message sipp receives is logged whole: its request line starts a line.
    return int(MessageLog().count(QRegularExpression(QStringLiteral("(^|\n)INVITE sip"))));
}
