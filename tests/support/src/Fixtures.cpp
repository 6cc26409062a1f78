/*
 * Locates sample media under the fixtures folder fixed at build time, and reads or writes whole
 * files as bytes. A missing sample comes back as nullopt, while a failed read or write throws.
 */
#include "TestSupport/Fixtures.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwick::test {

std::filesystem::path fixturesDir()
{
    return std::filesystem::path(TARNWICK_FIXTURES_DIR);
}

std::optional<std::filesystem::path> mediaFixture(std::string_view name)
{
    std::filesystem::path path = fixturesDir() / "media" / name;
    std::error_code error;
    // The error_code overload makes a missing path give false instead of throwing, so an absent
    // sample just comes back as nothing.
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

std::optional<Bytes> readMediaFixture(std::string_view name)
{
    auto path = mediaFixture(name);
    if (!path)
        return std::nullopt;
    return readFile(*path);
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, ByteSpan bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream bad, so this one check after the write covers both the
    // open and the write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}
