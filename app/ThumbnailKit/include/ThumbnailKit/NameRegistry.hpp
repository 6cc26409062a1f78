#pragma once

#include <set>
#include <string>
#include <unordered_map>

namespace tarnwick {

/// The file names already handed out among one scan's finds; turns a wanted name into a free one by
/// numbering it. Names compare exactly (case-sensitive).
class NameRegistry {
public:
    const std::set<std::string>& used() const { return m_used; }

    /// The name itself when free, else base_N.ext for the smallest free N from 2. An existing
    /// numeric suffix is not parsed, so a_2.jpeg taken becomes a_2_2.jpeg. The result is recorded.
    std::string unique(const std::string& name);

    void release(const std::string& name);
    void insert(const std::string& name) { m_used.insert(name); }
    void removeAll();

private:
    std::set<std::string> m_used;
    /// Per base and extension, a number below which every numbered form is taken, so that a run of equal
    /// names (a burst of photos in one second) is numbered in linear time, not quadratic.
    std::unordered_map<std::string, std::size_t> m_nextNumber;
};

} // namespace tarnwick
