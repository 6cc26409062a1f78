#include "ThumbnailKit/NameRegistry.hpp"

namespace tarnwick {

namespace {

struct SplitName {
    std::string base;
    std::string extension;
};

// Only the last component's last dot counts; a dot inside a folder name is no extension.
SplitName splitExtension(const std::string& name)
{
    const auto slash = name.rfind('/');
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot < componentStart)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

} // namespace

std::string NameRegistry::unique(const std::string& name)
{
    if (m_used.insert(name).second)
        return name;
    const SplitName split = splitExtension(name);
    // Each pass records one more name, so a free number exists within used().size() + 2 tries.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = split.base + "_" + std::to_string(n) + "." + split.extension;
        if (m_used.insert(candidate).second)
            return candidate;
    }
}

} // namespace tarnwick
