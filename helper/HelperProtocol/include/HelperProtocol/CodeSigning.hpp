#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

/// Requirement texts naming a peer by signing identifier and team. On this platform the peer check itself
/// is PeerIdentity's; the texts stay for callers and logs that name what is demanded.
namespace CodeSigning {
std::string requirement(std::string_view identifier, std::string_view teamID);
std::string clientRequirement(std::string_view teamID);
std::string helperRequirement(std::string_view teamID);
}

}
