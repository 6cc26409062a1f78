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

std::string numberedKey(const SplitName& split) { return split.base + '\0' + split.extension; }

} // namespace

std::string NameRegistry::unique(const std::string& name)
{
    if (m_used.insert(name).second)
        return name;
    const SplitName split = splitExtension(name);
    std::size_t& next = m_nextNumber.try_emplace(numberedKey(split), 2).first->second;
    // Every number below `next` is taken; each pass past it finds one more taken name, so the loop ends
    // within used().size() + 2 tries.
    for (std::size_t n = next;; ++n) {
        std::string candidate = split.base + "_" + std::to_string(n) + "." + split.extension;
        if (m_used.insert(candidate).second) {
            next = n + 1;
            return candidate;
        }
    }
}

void NameRegistry::release(const std::string& name)
{
    if (m_used.erase(name) == 0)
        return;
    // A freed numbered name ("base_N.ext") is again the smallest free number of its base, when below the mark.
    SplitName split = splitExtension(name);
    const auto underscore = split.base.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == split.base.size())
        return;
    const std::string digits = split.base.substr(underscore + 1);
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    split.base.resize(underscore);
    auto mark = m_nextNumber.find(numberedKey(split));
    const std::size_t number = std::stoull(digits);
    if (mark != m_nextNumber.end() && number >= 2 && number < mark->second)
        mark->second = number;
}

void NameRegistry::removeAll()
{
    m_used.clear();
    m_nextNumber.clear();
}

} // namespace tarnwick
