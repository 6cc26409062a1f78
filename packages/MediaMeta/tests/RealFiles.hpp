/*
 * Test helpers for the shared media fixtures: a path under the fixtures directory's media folder,
 * the whole fixture file, and a file name's extension in lowercase.
 */
#pragma once

#include "CarveKit/ByteReader.hpp"
#include "TestSupport/Fixtures.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace tarnwick::testing_support {

inline std::string fixturePath(const std::string& file)
{
    return std::string(TARNWICK_FIXTURES_DIR) + "/media/" + file;
}

/// The whole fixture file, or nothing when the shared fixtures are absent.
inline std::optional<Bytes> readFixture(const std::string& file) { return test::readMediaFixture(file); }

inline std::string lowercaseExtension(const std::string& file)
{
    // With no dot, npos + 1 wraps to 0 and the whole name is kept; only A to Z are lowered.
    std::string extension = file.substr(file.find_last_of('.') + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

}
