#pragma once

#include <QString>
#include <array>

// The program-wide sound settings: per alarm kind whether a sound plays and which audio file,
// kept in the settings file's "Sounds" section under keys named like the fields.
struct TSoundRec
{
    bool HighHighEnable = false;
    bool HighEnable = false;
    bool LowEnable = false;
    bool LowLowEnable = false;
    bool TextEnable = false;
    bool ROCEnable = false;
    bool NoChangeEnable = false;
    bool StandardDeviationEnable = false;
    bool AverageEnable = false;
    bool NoAppEnable = false;
    bool NoDataEnable = false;

    QString HighHighWave;
    QString HighWave;
    QString LowWave;
    QString LowLowWave;
    QString TextWave;
    QString ROCWave;
    QString NoChangeWave;
    QString StandardDeviationWave;
    QString AverageWave;
    QString NoAppWave;
    QString NoDataWave;

    QString LastMediaDir; // where the file browser last picked a file

    // One alarm kind that can sound: its kind code, its two keys and its two fields.
    struct KindKeys
    {
        int kind;
        const char *enableKey;
        const char *waveKey;
        bool TSoundRec::*enable;
        QString TSoundRec::*wave;
    };

    // The eleven kinds in the order of the "Sounds" section and the wave file dialog. The data
    // store connection kind (1) has no entry: it never sounds.
    static constexpr std::array<KindKeys, 11> kindKeys()
    {
        return { {
            { 4, "HighHighEnable", "HighHighWave", &TSoundRec::HighHighEnable,
                &TSoundRec::HighHighWave },
            { 6, "HighEnable", "HighWave", &TSoundRec::HighEnable, &TSoundRec::HighWave },
            { 7, "LowEnable", "LowWave", &TSoundRec::LowEnable, &TSoundRec::LowWave },
            { 5, "LowLowEnable", "LowLowWave", &TSoundRec::LowLowEnable, &TSoundRec::LowLowWave },
            { 9, "TextEnable", "TextWave", &TSoundRec::TextEnable, &TSoundRec::TextWave },
            { 3, "ROCEnable", "ROCWave", &TSoundRec::ROCEnable, &TSoundRec::ROCWave },
            { 8, "NoChangeEnable", "NoChangeWave", &TSoundRec::NoChangeEnable,
                &TSoundRec::NoChangeWave },
            { 10, "StandardDeviationEnable", "StandardDeviationWave",
                &TSoundRec::StandardDeviationEnable, &TSoundRec::StandardDeviationWave },
            { 11, "AverageEnable", "AverageWave", &TSoundRec::AverageEnable,
                &TSoundRec::AverageWave },
            { 0, "NoAppEnable", "NoAppWave", &TSoundRec::NoAppEnable, &TSoundRec::NoAppWave },
            { 2, "NoDataEnable", "NoDataWave", &TSoundRec::NoDataEnable, &TSoundRec::NoDataWave },
        } };
    }

    // The entry of an alarm kind code; null for a kind that never sounds.
    static const KindKeys *FindKind(int kind)
    {
        static constexpr std::array<KindKeys, 11> keys = kindKeys();
        for (const KindKeys &k : keys)
            if (k.kind == kind)
                return &k;
        return nullptr;
    }

    friend bool operator==(const TSoundRec &, const TSoundRec &) = default;
};
