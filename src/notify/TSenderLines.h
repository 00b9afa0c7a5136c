#pragma once

#include <QDateTime>
#include <QString>

// The status lines the e-mail and pager senders share: what a failed try names besides its
// reason, the trace of a coming try, and the line of a job given up.
class TSenderLines final
{
public:
    // How much of the alarm text a failure line carries.
    static constexpr int AlarmTextLength = 80;

    static inline const QString RetryText = QStringLiteral("Will try again at %1 (try %2)");
    static inline const QString GiveUpText = QStringLiteral("ERROR: Gave up on the ");

    // What a failure line adds after its reason: " (group G, to a@b; alarm: <text>)", the
    // group left out when there is none (the Test buttons), the alarm text on one line and cut
    // to AlarmTextLength characters ("..." after a cut one).
    static QString Context(const QString &group, const QString &target, const QString &alarm);

    // "Will try again at 12:01:30 (try 3)": tryNumber is the number of the coming try.
    static QString RetryLine(const QDateTime &next, int tryNumber);

    // "ERROR: Gave up on the email of group G to a@b after 3 tries: <reason>"; what is
    // "email" or "page", target "a@b" or "pager id 4106".
    static QString GiveUpLine(const QString &what, const QString &group, const QString &target,
        int tries, const QString &reason);
};
