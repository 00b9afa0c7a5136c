#pragma once

#include <QDateTime>
#include <optional>

// Whether a failed try is worth another one: a passing fault may be gone in a minute (the server
// was down or busy, the network dropped, a name server did not answer, the server said 4xx); a
// lasting one stays until someone changes the settings or the server (a 5xx refusal, a refused
// address, an untrusted certificate, a refused login, a message that cannot be composed, a host
// or port that cannot be right).
enum class TFailureKind
{
    Passing,
    Lasting
};

// When the e-mail and pager senders try a job again ([OptionsSettings] RetryMinutes). After a try
// that failed for a passing reason the next one comes 15 s, 30 s, 1, 2, 4 and 8 minutes later,
// then every 15 minutes, as long as it falls within RetryMinutes of the job's making; a try that
// would fall later is not made and the job is given up. RetryMinutes 0 (or less): every job is
// tried once.
class TRetryPolicy final
{
public:
    static constexpr int DefaultRetryMinutes = 60;

    explicit TRetryPolicy(int retryMinutes = DefaultRetryMinutes)
        : m_retryMinutes(retryMinutes > 0 ? retryMinutes : 0)
    { }

    int RetryMinutes() const { return m_retryMinutes; }

    // The wait before the next try after this many tries (1: after the first), in seconds.
    static int DelaySeconds(int triesMade);

    // When the next try is due, once triesMade tries were made and the last one failed for a
    // passing reason at now; nothing when the job is to be given up.
    std::optional<QDateTime> NextTry(
        const QDateTime &madeAt, int triesMade, const QDateTime &now) const;

private:
    int m_retryMinutes;
};
