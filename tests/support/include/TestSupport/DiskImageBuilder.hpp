#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace tarnwick::test {

/// The scan loop's default chunk: files placed across this offset straddle two chunk reads.
inline constexpr std::int64_t kScanChunkSize = 8'388'608;

enum class Filler { zeros, random };

/// Composes a synthetic disk image in memory: filler bytes with files placed at chosen offsets.
/// Random filler comes from a seeded generator, so the same calls always make the same image.
class DiskImageBuilder {
public:
    struct Placement {
        std::int64_t offset;
        std::int64_t length;
        bool operator==(const Placement&) const = default;
    };

    explicit DiskImageBuilder(std::int64_t size = 0, Filler filler = Filler::zeros, std::uint64_t seed = 1);

    /// Writes `file` at `offset`, growing the image with filler when it ends past the image. Returns `offset`.
    std::int64_t place(std::int64_t offset, ByteSpan file);
    /// Places `file` after everything placed so far, `gap` bytes later, rounded up to a multiple of `alignment`.
    std::int64_t append(ByteSpan file, std::int64_t alignment = 512, std::int64_t gap = 0);
    /// Places `file` so that its last byte is the image's last byte (growing the image when it is too small).
    std::int64_t placeAtEnd(ByteSpan file);
    /// Places `file` starting `before` bytes ahead of `boundary`, so that it straddles that offset.
    std::int64_t placeStraddling(ByteSpan file, std::int64_t before, std::int64_t boundary = kScanChunkSize);
    /// Grows the image with filler or cuts it.
    void resize(std::int64_t size);

    std::int64_t size() const { return static_cast<std::int64_t>(m_bytes.size()); }
    const Bytes& bytes() const { return m_bytes; }
    /// Every placement in the order made.
    const std::vector<Placement>& placements() const { return m_placements; }

    /// A reader over a copy of the image as it stands.
    std::unique_ptr<DataByteReader> reader() const;
    /// Writes the image to `path`, replacing any file there.
    void writeTo(const std::filesystem::path& path) const;

private:
    void growTo(std::int64_t size);

    Filler m_filler;
    std::mt19937_64 m_random;
    Bytes m_bytes;
    std::int64_t m_appendFrom = 0;
    std::vector<Placement> m_placements;
};

/// The first `keep` bytes of `file` (all of it when it is shorter).
Bytes truncated(ByteSpan file, std::size_t keep);
/// `count` bytes from a generator seeded with `seed`.
Bytes randomBytes(std::size_t count, std::uint64_t seed);

}
