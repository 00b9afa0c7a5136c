#pragma once

#include <QString>

// Turns an audio file the SIP phone cannot play as it is (mp3, a compressed wave, ...) into a
// 16 kHz mono PCM wave file, decoded by GStreamer. Blocking: run it off the window thread.
class TWaveConverter final
{
public:
    static constexpr int TimeoutMs = 10000; // the longest a conversion may take

    // Writes target from source; false, with the reason, when source is no audio file.
    static bool Convert(const QString &source, const QString &target, QString &error);
};
