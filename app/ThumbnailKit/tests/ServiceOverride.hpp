#pragma once

#include "ThumbnailKit/ThumbnailClient.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

inline const std::filesystem::path kBin = TARNWICK_BIN_DIR;

/// Points the client at a program (or at the default beside the executable) for one test, and puts the
/// variables it sets back as they were.
class ProgramOverride {
public:
    explicit ProgramOverride(const std::filesystem::path& program, const char* fakeMode = nullptr)
    {
        set("TARNWICK_FAKE_THUMBNAIL_DELAY_MS", "3000");
        set(ThumbnailClient::kProgramOverrideVariable, program.empty() ? nullptr : program.c_str());
        if (fakeMode)
            set("TARNWICK_FAKE_THUMBNAIL_MODE", fakeMode);
    }
    ~ProgramOverride()
    {
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
            if (saved->second)
                ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
            else
                ::unsetenv(saved->first.c_str());
        }
    }
    ProgramOverride(const ProgramOverride&) = delete;
    ProgramOverride& operator=(const ProgramOverride&) = delete;

private:
    /// Sets the variable, or unsets it for nullptr, after noting its old value.
    void set(const std::string& name, const char* value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace tarnwick::test
