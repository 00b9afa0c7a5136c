#pragma once

#include <QString>
#include <array>

// One web hook target of an alarm group: the service's format ("alertmanager", "ntfy", "matrix",
// "slack", "teams", "json"), its URL, the file holding its credential (first line: a bearer
// token or user:password; the settings file never holds the secret) and, for Matrix, the room.
// A target without a URL is not used.
struct TWebhookTarget
{
    QString Format;
    QString URL;
    QString TokenFile;
    QString Room;

    bool Used() const { return !URL.trimmed().isEmpty(); }

    friend bool operator==(const TWebhookTarget &, const TWebhookTarget &) = default;
};

// The web hook settings of one alarm group, kept in its "AlarmGroup:<name>:WebhookSettings"
// section as the keys Format<n>, URL<n>, TokenFile<n> and Room<n>, n from 1 to MaxTargets.
struct TWebhookRec
{
    static constexpr int MaxTargets = 8;

    std::array<TWebhookTarget, MaxTargets> Targets {};

    int UsedTargets() const
    {
        int used = 0;
        for (const TWebhookTarget &t : Targets)
            used += t.Used() ? 1 : 0;
        return used;
    }

    friend bool operator==(const TWebhookRec &, const TWebhookRec &) = default;
};
