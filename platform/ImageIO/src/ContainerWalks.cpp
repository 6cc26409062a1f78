/*
 * Sorts a byte buffer into a container kind by its magic numbers and finds the EXIF TIFF structure
 * inside it, without calling any decoding library. signatureOf tests JPEG, PNG, the raw-only
 * headers and TIFF magic in that order, and only then tries the ISO base media ftyp check.
 * findContainerParts switches on that result and picks a walk: the JPEG marker walk, the PNG chunk
 * walk, the CR3 box walk, or the RAF header's preview pointer followed by the JPEG walk, while a
 * TIFF-shaped file is its own EXIF structure. Each walk stops after a fixed count of steps and
 * gives an empty span when the structure is cut or the part is absent.
 */
#include "ContainerWalks.hpp"

#include "ImageIO/ContainerParts.hpp"

#include "Cr3Parts.hpp"
#include "TiffStructure.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick {
namespace imageio {
namespace {

// Upper bounds on the JPEG segments and PNG chunks a walk visits before it gives up with an empty
// span.
constexpr int kMaxSegmentsBeforeScan = 4096;
constexpr std::size_t kMaxChunksBeforeImage = 4096;

// Brands of ISO base media files that libheif reads (HEVC and its image-sequence variants).
constexpr const char* kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"};
// Brands are looked for only in the first 256 bytes of the ftyp box, however large the box says it
// is.
constexpr std::size_t kMaxBrandBytes = 256;

// Needs "ftyp" at offset 4 and at least 12 bytes. A major brand of "crx " means CR3; otherwise
// every 4-byte word from offset 8 up to min(box size, buffer size, 256) is matched against the
// HEIF brands, so the major brand and any compatible brand count. For a 24-byte box the words at
// 8, 16 and 20 are checked, and 12 is skipped.
Signature isoSignature(std::span<const std::uint8_t> bytes)
{
    if (!startsWith(bytes, 4, "ftyp") || bytes.size() < 12)
        return Signature::unknown;
    if (startsWith(bytes, 8, "crx "))
        return Signature::cr3;
    // The box size is the big-endian 32-bit value in the first four bytes.
    const std::size_t boxSize = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) | (std::size_t(bytes[2]) << 8) | bytes[3];
    const std::size_t end = std::min({boxSize, bytes.size(), kMaxBrandBytes});
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12)
            continue; // minor version, not a brand
        for (const char* brand : kHeifBrands) {
            if (std::memcmp(bytes.data() + at, brand, 4) == 0)
                return Signature::heif;
        }
    }
    return Signature::unknown;
}

} // namespace

// False when the buffer is too short to hold the text at that offset, so callers can probe any
// offset without checking the size first; the terminating zero is not compared.
bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text)
{
    const std::size_t length = std::strlen(text);
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

// The order of the tests matters: the raw-only headers are checked before the TIFF magic because
// some of them also begin with "II" or "MM".
Signature signatureOf(std::span<const std::uint8_t> bytes)
{
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Signature::jpeg;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0)
        return Signature::png;
    if (startsWith(bytes, 0, "FUJIFILMCCD-RAW"))
        return Signature::rawOnly;
    // Olympus and Panasonic raw files change TIFF's magic number; libtiff refuses them.
    if (startsWith(bytes, 0, "IIRO") || startsWith(bytes, 0, "IIRS") || startsWith(bytes, 0, "MMOR")
        || (startsWith(bytes, 0, "IIU") && bytes.size() > 3 && bytes[3] == 0))
        return Signature::rawOnly;
    // Eight bytes are required so that the IFD0 offset after the magic number is present as well.
    const bool tiffMagic = bytes.size() >= 8
        && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0)
            || (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
    if (tiffMagic) {
        // The bytes "CR" right after the 8-byte header send the file down the raw path without
        // reading IFD0.
        if (startsWith(bytes, 8, "CR"))
            return Signature::tiffRaw;
        // Camera raw files put a reduced preview or a DNG version in IFD0 and the sensor data in sub-IFDs.
        auto summary = readTiffSummary(bytes);
        // When the summary cannot be read, the file stays a plain TIFF.
        if (summary && (summary->hasDngVersion || summary->hasSubIfds || summary->firstImageIsReduced))
            return Signature::tiffRaw;
        return Signature::tiff;
    }
    return isoSignature(bytes);
}

// Returns an empty span when the header is shorter than 92 bytes, the offset lies past the end or
// the length is zero. The length is cut to the bytes held: with 1000 bytes, offset 900 and length
// 500, the span holds 100 bytes.
std::span<const std::uint8_t> rafPreview(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 92)
        return {};
    auto field = [&](std::size_t at) {
        return (std::uint64_t(bytes[at]) << 24) | (std::uint64_t(bytes[at + 1]) << 16) | (std::uint64_t(bytes[at + 2]) << 8)
            | std::uint64_t(bytes[at + 3]);
    };
    const std::uint64_t offset = field(84);
    const std::uint64_t length = field(88);
    if (offset >= bytes.size() || length == 0)
        return {};
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - offset)));
}

std::span<const std::uint8_t> findJpegExif(std::span<const std::uint8_t> bytes)
{
    // Starts past the two-byte start-of-image marker, which signatureOf has already checked.
    std::size_t at = 2;
    for (int segment = 0; segment < kMaxSegmentsBeforeScan; ++segment) {
        // Runs of 0xFF fill bytes are skipped, so that at ends on the last 0xFF, directly before
        // the marker code.
        while (at < bytes.size() && bytes[at] == 0xFF && at + 1 < bytes.size() && bytes[at + 1] == 0xFF)
            ++at; // fill bytes
        // Four bytes are needed for the marker and its length field.
        if (at + 4 > bytes.size() || bytes[at] != 0xFF)
            return {};
        const std::uint8_t marker = bytes[at + 1];
        // Start of scan and end of image end the search, because only segments before the scan
        // data are looked at.
        if (marker == 0xDA || marker == 0xD9)
            return {};
        // TEM and the RST markers carry no length field, so the walk steps over just the two
        // marker bytes.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker.
        const std::size_t length = (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        // A length below 2 cannot cover its own field.
        if (length < 2 || at + 2 + length > bytes.size())
            return {};
        static const std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
        // The payload skips the marker, the length field and the six bytes of "Exif\0\0", so it
        // starts at at + 10 and holds length − 8 bytes. An APP1 at offset 2 with length 100 gives
        // subspan(12, 92). The 8-byte minimum leaves room for a TIFF header.
        if (marker == 0xE1 && length >= 2 + 6 + 8 && std::memcmp(bytes.data() + at + 4, kExifId, 6) == 0)
            return bytes.subspan(at + 10, length - 8);
        at += 2 + length;
    }
    return {};
}

// Each chunk takes 12 + length bytes: a 4-byte big-endian length, a 4-byte type, the data and a
// 4-byte CRC. The walk starts past the 8-byte signature.
std::span<const std::uint8_t> findPngExif(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8)
        return {};
    std::size_t at = 8;
    for (std::size_t chunk = 0; chunk < kMaxChunksBeforeImage && bytes.size() - at >= 12; ++chunk) {
        const std::uint32_t length = (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16)
            | (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        // The data and its CRC must both fit in what is left; the test is written as a subtraction
        // so that a large length cannot wrap.
        if (length > bytes.size() - at - 12)
            return {};
        const std::uint8_t* type = bytes.data() + at + 4;
        // Only chunks before the first image data are looked at.
        if (std::memcmp(type, "IDAT", 4) == 0)
            return {};
        if (std::memcmp(type, "eXIf", 4) == 0)
            return bytes.subspan(at + 8, length);
        at += 12 + std::size_t(length);
    }
    return {};
}

} // namespace imageio

// Picks the EXIF span for each container kind, then reads the orientation from that span. HEIF and
// unknown files get no EXIF here.
ContainerParts findContainerParts(std::span<const std::uint8_t> bytes)
{
    using namespace imageio;
    ContainerParts parts;
    switch (signatureOf(bytes)) {
    case Signature::jpeg:
        parts.container = ImageContainer::jpeg;
        parts.exif = findJpegExif(bytes);
        break;
    case Signature::png:
        parts.container = ImageContainer::png;
        parts.exif = findPngExif(bytes);
        break;
    case Signature::tiff:
        parts.container = ImageContainer::tiff;
        // A TIFF file is itself the TIFF structure that EXIF readers expect, so the whole buffer
        // is passed on.
        parts.exif = bytes;
        break;
    case Signature::tiffRaw:
        parts.container = ImageContainer::raw;
        parts.exif = bytes;
        break;
    case Signature::heif:
        parts.container = ImageContainer::heif;
        break;
    case Signature::cr3:
        parts.container = ImageContainer::raw;
        parts.exif = findCr3Parts(bytes).exif;
        break;
    case Signature::rawOnly:
        parts.container = ImageContainer::raw;
        // A RAF keeps its EXIF in the JPEG preview that its header points to.
        if (startsWith(bytes, 0, "FUJIFILMCCD-RAW"))
            parts.exif = findJpegExif(rafPreview(bytes));
        else if (startsWith(bytes, 0, "II") || startsWith(bytes, 0, "MM"))
            parts.exif = bytes;
        break;
    case Signature::unknown:
        break;
    }
    // The orientation keeps its default when no TIFF summary can be read from the span.
    if (auto summary = readTiffSummary(parts.exif))
        parts.orientation = summary->orientation;
    return parts;
}

} // namespace tarnwick
