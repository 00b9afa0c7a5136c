#pragma once

#include "suite/TSuiteUsers.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

// Who is logged in to the console and with which rights. A login lasts LoginMs from the moment
// it succeeds, however busy the operator is; then the user is logged off. Without any users in
// the suite configuration the login command grants full access once and is then disabled.
//
// The access bits start at 0 (nobody has logged in yet: closing is allowed after confirmation);
// a log-off leaves NONE (closing refused).
//
// A configuration that exists but cannot be read is not one without users: every login attempt
// reports it (errorLine) and checks the credentials against no users, so only the built-in
// account gets in, and nobody gets FULL from it.
class TUserLogin final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUserLogin)

public:
    static constexpr qint64 LoginMs = 600000;
    static inline const QString Nobody = QStringLiteral("NONE");
    static inline const QString UnreadableText
        = QStringLiteral("ERROR: Users cannot be read from %1: %2");

    struct Credentials
    {
        QString UserName;
        QString Password;
    };
    // Asks the operator; nothing when cancelled.
    using AskCredentials = std::function<std::optional<Credentials>()>;
    enum class Outcome
    {
        LoggedOff,
        FullWithoutUsers,
        Cancelled,
        LoggedIn,
        Refused
    };

    // configPath: the suite configuration that holds the users.
    explicit TUserLogin(const QString &configPath, QObject *parent = nullptr);

    // The login command: logs off while logged in; otherwise grants full access when there
    // are no users, or asks and checks the credentials. Refused: "Invalid user/password
    // settings." is the caller's to show.
    Outcome RunCommand(const AskCredentials &ask);
    // False, with an errorLine, when the users' file exists but cannot be read (the console
    // asks at start-up; every login attempt asks too).
    bool CheckUsersReadable();
    void LogOff();

    QString UserName() const { return m_userName; }
    QString RawAccess() const { return m_rawAccess; }
    int AccessBits() const { return m_accessBits; }
    void SetAccessBits(int bits);
    bool LoggedIn() const { return m_loggedIn; }
    // Closing needs no rights before anybody logged in, and FULL rights after.
    bool MayClose() const { return m_accessBits == 0 || (m_accessBits & TSuiteUsers::FullBit); }
    QString AccessName() const { return TSuiteUsers::AccessName(m_accessBits); }
    // The status bar's user panel: "<user>\<level>".
    QString StatusText() const;
    QString CommandCaption() const
    {
        return m_loggedIn ? QStringLiteral("&LogOff") : QStringLiteral("&Login");
    }
    bool CommandEnabled() const { return m_commandEnabled; }
    // When the running login ends by itself (Clock time, ms since the epoch); 0: none running.
    qint64 LogOffAt() const { return m_loggedIn ? m_logOffAt : 0; }

    const TSuiteUsers &Users() const { return m_users; }

signals:
    void changed();
    // A user was logged off (by the command or at the end of the login time).
    void loggedOff(const QString &userName);
    // "ERROR: Users cannot be read from <path>: <reason>", for the status view.
    void errorLine(const QString &line);

private:
    void checkLoginTime();

    TSuiteUsers m_users;
    QString m_userName = Nobody;
    QString m_rawAccess;
    int m_accessBits = 0;
    bool m_loggedIn = false;
    bool m_commandEnabled = true;
    qint64 m_logOffAt = 0;
    // Compares the clock with m_logOffAt: the login time counts wall-clock time, so a suspended
    // machine logs the user off when it wakes up, and tests move a mock clock.
    QTimer m_loginTimer;
};
