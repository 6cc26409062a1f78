/*
 * Records at construction where /proc/self/exe points and that file's identity; wasReplaced then
 * reports whether the file at that path changed or vanished.
 */
#include "TarnwickHelper/ExecutableWatch.hpp"

#include <climits>
#include <unistd.h>

namespace tarnwick {

ExecutableWatch::ExecutableWatch()
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return;
    m_path = std::string(buffer, static_cast<std::size_t>(length));
    m_atLaunch = PeerIdentity::identityOf(*m_path);
}

bool ExecutableWatch::wasReplaced() const
{
    if (!m_atLaunch)
        return false;
    if (!m_path)
        return true;
    auto now = PeerIdentity::identityOf(*m_path);
    return !now || *now != *m_atLaunch;
}

}
