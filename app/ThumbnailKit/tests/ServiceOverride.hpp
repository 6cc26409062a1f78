#pragma once

#include "ThumbnailKit/ThumbnailClient.hpp"

#include <cstdlib>
#include <filesystem>

namespace tarnwick::test {

inline const std::filesystem::path kBin = TARNWICK_BIN_DIR;

/// Points the client at a program (or at the default beside the executable) for one test.
class ProgramOverride {
public:
    explicit ProgramOverride(const std::filesystem::path& program, const char* fakeMode = nullptr)
    {
        ::setenv("TARNWICK_FAKE_THUMBNAIL_DELAY_MS", "3000", 1);
        if (program.empty())
            ::unsetenv(ThumbnailClient::kProgramOverrideVariable);
        else
            ::setenv(ThumbnailClient::kProgramOverrideVariable, program.c_str(), 1);
        if (fakeMode)
            ::setenv("TARNWICK_FAKE_THUMBNAIL_MODE", fakeMode, 1);
    }
    ~ProgramOverride()
    {
        ::unsetenv(ThumbnailClient::kProgramOverrideVariable);
        ::unsetenv("TARNWICK_FAKE_THUMBNAIL_MODE");
        ::unsetenv("TARNWICK_FAKE_THUMBNAIL_DELAY_MS");
    }
};

} // namespace tarnwick::test
