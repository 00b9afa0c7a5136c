#pragma once

#include <sys/types.h>
#include <unistd.h>

// While alive, a process that runs as root acts as the unprivileged user "nobody" for file
// access, so that permissions (unreadable files, read-only folders) apply to it as they do to an
// operator's account. Outside root it changes nothing. Folders the test uses must be reachable
// for "nobody" (mode 0755 or looser).
class Unprivileged final
{
public:
    Unprivileged()
    {
        if (::geteuid() != 0)
            return;
        m_wasRoot = true;
        m_active = ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
    }
    ~Unprivileged()
    {
        if (m_wasRoot) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;

    // False when the process is root but could not give up its rights.
    bool isActive() const { return !m_wasRoot || m_active; }

private:
    static constexpr uid_t NobodyId = 65534;
    bool m_wasRoot = false;
    bool m_active = false;
};
