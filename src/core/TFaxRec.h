#pragma once

#include <QString>
#include <QStringList>

// The fax settings of one alarm group, kept in its "AlarmGroup:<name>:FaxSettings" section under
// keys named like the fields; the two fonts have sections of their own ("...:FontHeader",
// "...:FontCover"). A default-constructed record is what a new group and the main window's
// default record hold; fileDefaults() is what keys absent from the settings file give.
struct TFaxRec
{
    // A font as the fax renderer needs it; the window layer turns it into a real font.
    struct Font
    {
        enum StyleBit : int
        {
            Bold = 1,
            Italic = 2,
            Underline = 4,
            StrikeOut = 8
        };
        static constexpr int AllStyles = Bold | Italic | Underline | StrikeOut;

        QString Name = QStringLiteral("Arial");
        int Size = 12;
        int Charset = 1;
        int Style = Bold; // sum of the StyleBit values

        friend bool operator==(const Font &, const Font &) = default;
    };

    int Class = 0; // 0 auto detect, 1 class 1, 2 class 2, 3 class 2.0
    bool FaxEnabled = false; // stored and edited; the group's EnableFax decides sending
    QString Modem; // name of the fax modem
    QString StationID = QStringLiteral("NBAlarm SENDFAX"); // sender id printed by $F
    QString DialPrefix;
    QStringList Phone; // fax numbers, one per entry
    int DialAttemps = 3;
    int RetryWait = 60; // seconds between dial attempts
    QString ModemStr; // extra modem initialisation string
    QString FaxHeader = QStringLiteral("Fax sent by $I $D $T");
    bool UseFonts = false; // render the header line with FontHeader
    Font FontHeader;
    Font FontCover;

    // A missing key gives the same values as a new record (the fonts' Style key is handled by
    // the settings reader: a missing Style keeps the font's style).
    static TFaxRec fileDefaults() { return TFaxRec(); }

    friend bool operator==(const TFaxRec &, const TFaxRec &) = default;
};
