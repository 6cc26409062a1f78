/*
 * Walks the ISO base media boxes of a CR3 file to find two parts: the CMT1 EXIF box, inside the
 * metadata uuid box within moov, and the JPEG inside the PRVW box of a top-level preview uuid box.
 * readBox parses one box header and clips the box to the bytes held. forEachBox runs readBox box
 * after box and hands each box to a visitor, and findCr3Parts nests three such walks. For each
 * part the first one found is kept, and a part that is not found stays an empty span; the spans
 * found point into the caller's bytes.
 */
#include "Cr3Parts.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnwick::imageio {
namespace {

// Each level of the walk stops after this many boxes, even when more remain.
constexpr int kMaxBoxesPerLevel = 1024;
// Compared against the first 16 payload bytes of a uuid box.
constexpr std::uint8_t kMetadataUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                            0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::uint8_t kPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                           0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
// The preview uuid box holds 8 bytes of its own before its PRVW box.
constexpr std::size_t kPreviewUuidPrefix = 8;
// The JPEG start must lie within this many bytes of the start of the PRVW payload.
constexpr std::size_t kMaxPreviewHeader = 64;

struct Box {
    char type[4];
    std::span<const std::uint8_t> payload;
};

// Folds size bytes, most significant first; {0, 0, 1, 0} gives 256. size must be at most 8.
std::uint64_t bigEndian(const std::uint8_t* p, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

/// The box at the start of bytes; nothing when its header is cut or its size does not fit.
std::optional<Box> readBox(std::span<const std::uint8_t> bytes, std::size_t& consumed)
{
    if (bytes.size() < 8)
        return std::nullopt;
    // A size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of the
    // bytes.
    std::uint64_t size = bigEndian(bytes.data(), 4);
    std::size_t header = 8;
    if (size == 1) {
        if (bytes.size() < 16)
            return std::nullopt;
        size = bigEndian(bytes.data() + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = bytes.size(); // runs to the end
    }
    // Smaller than its own header means corrupt, not empty.
    if (size < header)
        return std::nullopt;
    // A box cut by the end of the bytes keeps what is there: a cut preview still shows its top.
    size = std::min<std::uint64_t>(size, bytes.size());
    // consumed is the clipped size, so the walk moves exactly past the box. An 8-byte header with
    // size 100 but only 60 bytes held gives a 52-byte payload and consumed 60, which leaves
    // nothing for the walk.
    Box box;
    std::memcpy(box.type, bytes.data() + 4, 4);
    box.payload = bytes.subspan(header, static_cast<std::size_t>(size) - header);
    consumed = static_cast<std::size_t>(size);
    return box;
}

// Calls visit on each box in file order and stops at the first box that cannot be read or after
// kMaxBoxesPerLevel boxes.
template<typename Visit>
void forEachBox(std::span<const std::uint8_t> bytes, Visit visit)
{
    for (int count = 0; count < kMaxBoxesPerLevel && !bytes.empty(); ++count) {
        std::size_t consumed = 0;
        auto box = readBox(bytes, consumed);
        if (!box)
            return;
        visit(*box);
        bytes = bytes.subspan(consumed);
    }
}

// The 16-byte uuid comes at the start of the payload, so a uuid box shorter than that never
// matches.
bool isUuid(const Box& box, const std::uint8_t (&uuid)[16])
{
    return std::memcmp(box.type, "uuid", 4) == 0 && box.payload.size() >= 16
        && std::memcmp(box.payload.data(), uuid, 16) == 0;
}

// Looks for FF D8 FF within the first 64 bytes and returns everything from there to the end of the
// payload; it returns an empty span when that sequence is absent.
std::span<const std::uint8_t> jpegIn(std::span<const std::uint8_t> payload)
{
    const std::size_t limit = std::min(payload.size(), kMaxPreviewHeader);
    for (std::size_t at = 0; at + 3 <= limit; ++at) {
        if (payload[at] == 0xFF && payload[at + 1] == 0xD8 && payload[at + 2] == 0xFF)
            return payload.subspan(at);
    }
    return {};
}

} // namespace

Cr3Parts findCr3Parts(std::span<const std::uint8_t> bytes)
{
    Cr3Parts parts;
    forEachBox(bytes, [&](const Box& top) {
        if (std::memcmp(top.type, "moov", 4) == 0) {
            forEachBox(top.payload, [&](const Box& child) {
                if (!isUuid(child, kMetadataUuid))
                    return;
                // isUuid has already ensured at least 16 bytes, so skipping the uuid is in range.
                forEachBox(child.payload.subspan(16), [&](const Box& item) {
                    if (std::memcmp(item.type, "CMT1", 4) == 0 && parts.exif.empty())
                        parts.exif = item.payload;
                });
            });
        } else if (isUuid(top, kPreviewUuid) && top.payload.size() >= 16 + kPreviewUuidPrefix) {
            forEachBox(top.payload.subspan(16 + kPreviewUuidPrefix), [&](const Box& item) {
                if (std::memcmp(item.type, "PRVW", 4) == 0 && parts.previewJpeg.empty())
                    parts.previewJpeg = jpegIn(item.payload);
            });
        }
    });
    return parts;
}

} // namespace tarnwick::imageio
