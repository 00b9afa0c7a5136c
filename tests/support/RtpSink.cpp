/*
 * Receives UDP datagrams on a loopback port chosen by the system and counts the RTP ones. It
 * records the time of the first and last packet since construction, and how many packets carry
 * G.711 audio loud enough to count as voiced. read drains the socket on each readyRead and passes
 * every RTP packet to isVoiced. isVoiced skips the header and decodes payload bytes with the two
 * expanders below until one sample reaches VoicedLevel. Reset clears the counts but leaves the
 * clock running from construction.
 */
#include "RtpSink.h"

#include <QNetworkDatagram>
#include <cstdlib>

namespace {

// Worked example: 0xFF inverts to 0, so exponent and mantissa are 0 and the magnitude is 0x84 -
// 0x84 = 0, which is silence.
int ulawToLinear(quint8 byte)
{
    byte = ~byte;
    const int exponent = (byte >> 4) & 0x07;
    const int mantissa = byte & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return (byte & 0x80) ? -magnitude : magnitude;
}

// Worked example: 0xD5 XORed with 0x55 gives 0x80, so exponent 0 and mantissa 0 give magnitude 8,
// and the set top bit keeps it positive.
int alawToLinear(quint8 byte)
{
    byte ^= 0x55;
    const int exponent = (byte >> 4) & 0x07;
    const int mantissa = byte & 0x0F;
    int magnitude
        = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return (byte & 0x80) ? magnitude : -magnitude;
}

} // namespace

RtpSink::RtpSink(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    m_socket.bind(QHostAddress::LocalHost, 0);
    connect(&m_socket, &QUdpSocket::readyRead, this, &RtpSink::read);
}

void RtpSink::Reset()
{
    m_packets = m_voiced = 0;
    m_first = m_last = m_firstVoiced = -1;
}

void RtpSink::read()
{
    while (m_socket.hasPendingDatagrams()) {
        const QByteArray packet = m_socket.receiveDatagram().data();
        const qint64 now = m_clock.elapsed();
        // The packet needs at least the 12-byte fixed header and version 2 in its top two bits;
        // anything else is dropped before any count changes.
        if (packet.size() < 12 || (quint8(packet[0]) >> 6) != 2)
            continue; // not RTP (RTCP goes to the next port)
        ++m_packets;
        // firstPacket fires only once per Reset, on the first RTP packet after it.
        if (m_first < 0) {
            m_first = now;
            emit firstPacket();
        }
        m_last = now;
        if (isVoiced(packet)) {
            ++m_voiced;
            if (m_firstVoiced < 0)
                m_firstVoiced = now;
        }
    }
}

bool RtpSink::isVoiced(const QByteArray &packet)
{
    const int payloadType = quint8(packet[1]) & 0x7F;
    const int csrcCount = quint8(packet[0]) & 0x0F;
    int at = 12 + 4 * csrcCount;
    if (quint8(packet[0]) & 0x10) { // header extension
        if (packet.size() < at + 4)
            return false;
        // The extension's length at its bytes 2 and 3 counts 32-bit words after its own 4-byte
        // header; an offset past the end leaves the loop empty and the packet unvoiced.
        at += 4 + 4 * ((quint8(packet[at + 2]) << 8) | quint8(packet[at + 3]));
    }
    for (int i = at; i < packet.size(); ++i) {
        const quint8 byte = quint8(packet[i]);
        const int sample = payloadType == 8 ? alawToLinear(byte) : ulawToLinear(byte);
        // Any payload type other than 0 or 8 is unvoiced, and so is an empty payload.
        if (payloadType != 0 && payloadType != 8)
            return false;
        if (std::abs(sample) >= VoicedLevel)
            return true;
    }
    return false;
}
