#pragma once

#include <PeerIdentity/PeerIdentity.hpp>

#include <optional>
#include <string>

namespace tarnwick {

/// The helper's own executable as it was at start, to notice an update that replaced it on disk.
class ExecutableWatch {
public:
    /// Takes the identity now; call before anything else.
    ExecutableWatch();

    const std::optional<std::string>& path() const { return m_path; }
    /// False when the identity could not be taken at start; true when the file is gone or another file.
    bool wasReplaced() const;

private:
    std::optional<std::string> m_path;
    std::optional<PeerIdentity::FileIdentity> m_atLaunch;
};

}
