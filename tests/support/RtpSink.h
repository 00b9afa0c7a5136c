#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QUdpSocket>

// A UDP sink on 127.0.0.1 that stands in for a called party's RTP port: it counts the packets
// that arrive, and those whose G.711 audio (PCMU or PCMA) is more than silence, with the times of
// the first and last of them. A SIP peer's SDP points its audio at Port().
class RtpSink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RtpSink)

public:
    // A packet is voiced when one of its samples reaches this (16-bit linear) magnitude.
    static constexpr int VoicedLevel = 1000;
    static constexpr int PacketsPerSecond = 50; // 20 ms packets

    explicit RtpSink(QObject *parent = nullptr);

    quint16 Port() const { return m_socket.localPort(); }
    int Packets() const { return m_packets; }
    int VoicedPackets() const { return m_voiced; }
    // Seconds of audio in the voiced packets at 20 ms each.
    double VoicedSeconds() const { return double(m_voiced) / PacketsPerSecond; }
    // Milliseconds since the sink was made; -1 before any.
    qint64 FirstPacketMs() const { return m_first; }
    qint64 LastPacketMs() const { return m_last; }
    qint64 FirstVoicedMs() const { return m_firstVoiced; }
    void Reset();

signals:
    void firstPacket();

private:
    void read();
    static bool isVoiced(const QByteArray &packet);

    QUdpSocket m_socket;
    QElapsedTimer m_clock;
    int m_packets = 0;
    int m_voiced = 0;
    qint64 m_first = -1;
    qint64 m_last = -1;
    qint64 m_firstVoiced = -1;
};
