#pragma once

#include "CarveKit/ByteReader.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick::test {

/// The shared folder of real sample files (../shared/fixtures beside the repository).
std::filesystem::path fixturesDir();
/// The path of a sample in the fixtures' media folder, or nothing when it is absent.
std::optional<std::filesystem::path> mediaFixture(std::string_view name);
/// The bytes of a sample in the fixtures' media folder, or nothing when it is absent.
std::optional<Bytes> readMediaFixture(std::string_view name);

/// Every byte of a file; throws std::runtime_error when it cannot be read.
Bytes readFile(const std::filesystem::path& path);
/// Writes `bytes` to `path`, replacing any file there; throws std::runtime_error on failure.
void writeFile(const std::filesystem::path& path, ByteSpan bytes);

}

/// Loads a media sample into `bytes`, or skips the test when the fixtures folder does not have it.
#define TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, name)                                                                 \
    do {                                                                                                           \
        auto tarnwickLoaded = ::tarnwick::test::readMediaFixture(name);                                            \
        if (!tarnwickLoaded)                                                                                       \
            GTEST_SKIP() << "sample " << (name) << " is absent";                                                  \
        (bytes) = std::move(*tarnwickLoaded);                                                                      \
    } while (false)
