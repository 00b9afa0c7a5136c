#pragma once

#include <QString>

// The e-mail settings of one alarm group, kept in its "AlarmGroup:<name>:EmailSettings" section
// under keys named like the fields. A default-constructed record is what a new group and the
// main window's default record hold; fileDefaults() is what keys absent from the settings file
// give.
struct TEmailRec
{
    enum Authentication : int
    {
        AuthNone = 0,
        AuthLogin = 1
    };

    int Type = 0; // index into the mail types; only 0 ("SMTP") exists
    bool EmailEnabled = true; // stored and edited; the group's EnableEmail decides sending
    QString HostName;
    int Port = 25;
    QString From; // also the reply-to address
    QString To; // addresses separated by semicolons
    QString Cc; // addresses separated by semicolons
    int Authentification = AuthNone;
    QString UserName;
    QString Password; // kept in the settings file as plain text (the file is private to its owner)
    bool UseTLS = false; // upgrade the connection with STARTTLS

    static TEmailRec fileDefaults()
    {
        TEmailRec r;
        r.EmailEnabled = false;
        return r;
    }

    friend bool operator==(const TEmailRec &, const TEmailRec &) = default;
};
