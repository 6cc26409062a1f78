/*
 * Makes a uniquely named folder under the system temp directory on construction, and deletes it
 * with all its contents on destruction.
 */
#include "TestSupport/TempDir.hpp"

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace tarnwick::test {

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place, so the pattern string becomes the created path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}
