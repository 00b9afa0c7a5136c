/*
 * Drives the console login: RunCommand either logs off or checks entered credentials against the
 * suite users, and a one-second timer logs off once the clock passes the moment set at login.
 * Every state change emits changed; a log-off also emits loggedOff with the previous user name.
 */
#include "app/TUserLogin.h"

#include "suite/Clock.h"

namespace {

constexpr int LoginCheckMs = 1000;

} // namespace

TUserLogin::TUserLogin(const QString &configPath, QObject *parent)
    : QObject(parent)
    , m_users(configPath)
{
    m_loginTimer.setInterval(LoginCheckMs);
    connect(&m_loginTimer, &QTimer::timeout, this, &TUserLogin::checkLoginTime);
}

TUserLogin::Outcome TUserLogin::RunCommand(const AskCredentials &ask)
{
    if (m_loggedIn) {
        LogOff();
        return Outcome::LoggedOff;
    }
    QString problem;
    // A read failure emits the error and then falls through to asking for credentials rather than
    // granting full access.
    const bool usersDefined = !m_users.Names(&problem).isEmpty();
    if (!problem.isEmpty())
        emit errorLine(UnreadableText.arg(m_users.Path(), problem));
    else if (!usersDefined) {
        // No users: full access with no timer running, and the command is disabled so it cannot
        // run again.
        m_userName = Nobody;
        m_accessBits = TSuiteUsers::FullBit;
        m_loginTimer.stop();
        m_commandEnabled = false;
        emit changed();
        return Outcome::FullWithoutUsers;
    }
    const std::optional<Credentials> entered = ask ? ask() : std::nullopt;
    if (!entered)
        return Outcome::Cancelled;
    TSuiteUsers::Login login;
    if (!m_users.CheckLogin(entered->UserName, entered->Password, &login))
        return Outcome::Refused;
    m_userName = entered->UserName;
    // With KeepsBits, the earlier access bits and raw access stay.
    if (!login.KeepsBits) {
        m_accessBits = login.AccessBits;
        m_rawAccess = login.RawAccess;
    }
    m_loggedIn = true;
    // The deadline is fixed at login: a login at t ms ends at t + 600000.
    m_logOffAt = Clock::currentMSecsSinceEpoch() + LoginMs;
    m_loginTimer.start();
    emit changed();
    return Outcome::LoggedIn;
}

bool TUserLogin::CheckUsersReadable()
{
    QString problem;
    m_users.Names(&problem);
    if (problem.isEmpty())
        return true;
    emit errorLine(UnreadableText.arg(m_users.Path(), problem));
    return false;
}

void TUserLogin::LogOff()
{
    const QString user = m_userName;
    m_userName = Nobody;
    m_rawAccess.clear();
    m_accessBits = TSuiteUsers::NoneBit;
    m_loggedIn = false;
    m_loginTimer.stop();
    emit changed();
    emit loggedOff(user);
}

void TUserLogin::SetAccessBits(int bits)
{
    m_accessBits = bits;
    emit changed();
}

QString TUserLogin::StatusText() const
{
    if (m_userName == Nobody)
        return Nobody + QLatin1Char('\\') + AccessName();
    if (m_users.IsUser(m_userName))
        return m_userName + QLatin1Char('\\') + AccessName();
    // A named user who is no longer among the users shows as NONE\NONE.
    return QStringLiteral("NONE\\NONE");
}

void TUserLogin::checkLoginTime()
{
    if (m_loggedIn && Clock::currentMSecsSinceEpoch() >= m_logOffAt)
        LogOff();
}
