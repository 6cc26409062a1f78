/*
 * Pulls camera fields out of a TIFF-structured byte view. tiffwalk::parse checks the byte-order
 * mark and magic, then Walker visits directories breadth-first from a queue: the first directory,
 * the EXIF directory that its pointer tag names, and the next directory that its link names.
 * dispatch routes each entry by tag into the shared TIFFFields, keeping the first value per field,
 * while the read helpers decode strings, integers and rationals at the entry's value position.
 * details turns the raw fields into ExifDetails, and merge fills gaps from a second TIFFFields.
 */
#include "MediaMeta/TIFFFields.hpp"

#include "MediaMeta/FastExifDate.hpp"
#include "TIFFWalk.hpp"
#include "Text.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>
#include <vector>

namespace tarnwick {

namespace {

// At most eight directories are read per walk, however many links and pointers are found.
constexpr std::size_t kMaxDirectories = 8;
// Entry counts above 512 are cut to 512, so a garbage count cannot drive tens of thousands of
// reads.
constexpr std::uint32_t kMaxEntries = 512;
// Strings longer than 256 bytes are truncated at 256.
constexpr std::int64_t kMaxStringBytes = 256;

// main is the first directory, next is the one its link points to, and exif is the one named by
// the EXIF pointer tag. The kind decides which links are followed and where thumbnail tags count.
enum class DirectoryKind { main, next, exif };

enum Tag : std::uint16_t {
    kMake = 271,
    kModel = 272,
    kDateTime = 306,
    kThumbOffset = 513,
    kThumbLength = 514,
    kExposureTime = 33434,
    kFNumber = 33437,
    kExifPointer = 34665,
    kIsoSpeedRatings = 34855,
    kRecommendedExposureIndex = 34866,
    kDateTimeOriginal = 36867,
    kPixelXDimension = 40962,
    kPixelYDimension = 40963,
    kLensModel = 42036,
};

enum FieldType : std::uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kIfd = 13,
};

// valuePosition is where the value bytes start, measured from the view's start. It is the entry's
// own value field when the value fits in four bytes, else the offset stored there.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::int64_t valuePosition;
};

// Bytes per element of a field type. Types 11 and 12 are sized as 4 and 8, while BYTE, ASCII,
// UNDEFINED and any unknown type count as 1.
std::uint64_t typeSize(std::uint16_t type)
{
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
    }
}

class Walker {
public:
    Walker(const ByteView& view, bool littleEndian, tiffwalk::Options options)
        : m_view(view)
        , m_littleEndian(littleEndian)
        , m_options(options)
    {
    }

    TIFFFields walk(std::int64_t firstDirectory);

private:
    void readDirectory(std::int64_t offset, DirectoryKind kind);
    void dispatch(const Entry& entry, DirectoryKind kind);

    std::optional<std::string> readString(const Entry& entry) const;
    std::optional<std::int64_t> readInteger(const Entry& entry) const;
    std::optional<double> readRational(const Entry& entry) const;

    const ByteView& m_view;
    bool m_littleEndian;
    tiffwalk::Options m_options;
    TIFFFields m_fields;
    // Directories waiting to be read, with their kind; readDirectory and dispatch append to it,
    // and walk takes from the front.
    std::deque<std::pair<std::int64_t, DirectoryKind>> m_queue;
    // Keeps a second EXIF pointer from queuing another EXIF directory.
    bool m_exifQueued = false;
};

TIFFFields Walker::walk(std::int64_t firstDirectory)
{
    std::vector<std::int64_t> visited;
    m_queue.emplace_back(firstDirectory, DirectoryKind::main);
    // The visited list bounds the walk; loops between directories end there as well.
    while (visited.size() < kMaxDirectories && !m_queue.empty()) {
        auto [offset, kind] = m_queue.front();
        m_queue.pop_front();
        // Offsets under 8 would point into the 8-byte header, so they are skipped, along with
        // repeats and directories whose count cannot be read.
        if (offset < 8 || std::find(visited.begin(), visited.end(), offset) != visited.end()
            || !m_view.has(offset, 2))
            continue;
        visited.push_back(offset);
        readDirectory(offset, kind);
    }
    return m_fields;
}

void Walker::readDirectory(std::int64_t offset, DirectoryKind kind)
{
    // walk already checked that two bytes exist here, so this count read cannot fail.
    std::uint32_t entryCount = std::min<std::uint32_t>(*m_view.u16(offset, m_littleEndian), kMaxEntries);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        // Each entry is 12 bytes after the 2-byte count: tag, type, count, then 4 bytes of value
        // or offset.
        std::int64_t p = offset + 2 + 12 * static_cast<std::int64_t>(i);
        auto tag = m_view.u16(p, m_littleEndian);
        auto type = m_view.u16(p + 2, m_littleEndian);
        auto count = m_view.u32(p + 4, m_littleEndian);
        // A cut-off entry ends the directory, and its link is not trusted.
        if (!tag || !type || !count)
            return;
        Entry entry{*tag, *type, *count, p + 8};
        // Example: ASCII with count 20 needs 20 bytes, more than 4, so the value lives at the
        // stored offset; SHORT with count 2 needs exactly 4 and stays inline. The product is taken
        // in 64 bits, so a large count cannot overflow.
        if (static_cast<std::uint64_t>(*count) * typeSize(*type) > 4) {
            auto valueOffset = m_view.u32(p + 8, m_littleEndian);
            if (!valueOffset)
                return;
            entry.valuePosition = *valueOffset;
        }
        dispatch(entry, kind);
    }
    // Only the first directory's link is followed, so links reach at most one further directory;
    // links after EXIF and next directories are ignored. A link of 0 means no further directory.
    if (kind != DirectoryKind::main)
        return;
    auto link = m_view.u32(offset + 2 + 12 * static_cast<std::int64_t>(entryCount), m_littleEndian);
    if (link && *link != 0)
        m_queue.emplace_back(*link, DirectoryKind::next);
}

void Walker::dispatch(const Entry& entry, DirectoryKind kind)
{
    // The first value read wins: IFD0, then the EXIF directory, then IFD1.
    auto string = [&](std::optional<std::string>& field) {
        if (!field)
            field = readString(entry);
    };
    auto integer = [&](std::optional<std::int64_t>& field) {
        if (!field)
            field = readInteger(entry);
    };
    auto rational = [&](std::optional<double>& field) {
        if (!field)
            field = readRational(entry);
    };
    switch (entry.tag) {
    case kMake: string(m_fields.make); break;
    case kModel: string(m_fields.model); break;
    case kDateTime: string(m_fields.dateTime); break;
    case kDateTimeOriginal: string(m_fields.dateTimeOriginal); break;
    case kLensModel: string(m_fields.lensModel); break;
    case kExposureTime: rational(m_fields.exposureTime); break;
    case kFNumber: rational(m_fields.fNumber); break;
    case kIsoSpeedRatings: integer(m_fields.iso8827); break;
    case kRecommendedExposureIndex: integer(m_fields.iso8832); break;
    case kPixelXDimension: integer(m_fields.width); break;
    case kPixelYDimension: integer(m_fields.height); break;
    // Thumbnail offset and length count only when they come from the directory reached by the
    // link.
    case kThumbOffset:
        if (kind == DirectoryKind::next)
            integer(m_fields.thumbOffset);
        break;
    case kThumbLength:
        if (kind == DirectoryKind::next)
            integer(m_fields.thumbLength);
        break;
    case kExifPointer:
        if (m_exifQueued)
            break;
        // The pointer is queued while the main directory is still being read, and the main link is
        // queued only after all its entries, so the EXIF directory is read before the linked one.
        if (auto pointer = readInteger(entry)) {
            m_queue.emplace_back(*pointer, DirectoryKind::exif);
            m_exifQueued = true;
        }
        break;
    default:
        break;
    }
}

std::optional<std::string> Walker::readString(const Entry& entry) const
{
    // Only BYTE, ASCII and UNDEFINED are read as text. Reading stops at the first NUL, and an
    // unreadable byte before it drops the whole field.
    if ((entry.type != kByte && entry.type != kAscii && entry.type != kUndefined) || entry.count < 1)
        return std::nullopt;
    std::int64_t limit = std::min<std::int64_t>(entry.count, kMaxStringBytes);
    std::string raw;
    for (std::int64_t i = 0; i < limit; ++i) {
        auto byte = m_view.u8(entry.valuePosition + i);
        if (!byte)
            return std::nullopt;
        if (*byte == 0)
            break;
        raw.push_back(static_cast<char>(*byte));
    }
    // Example: bytes " NIKON\r\n" then NUL lose CR and LF in the erase and trim to "NIKON".
    std::string decoded = text::repairedUtf8(raw);
    // Control characters (CR LF included) go; multi-byte sequences never contain bytes below 0x80.
    std::erase_if(decoded, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x1F || byte == 0x7F;
    });
    std::string trimmed = text::trimmedWhitespace(decoded);
    if (trimmed.empty() && !m_options.keepBlankStrings)
        return std::nullopt;
    return trimmed;
}

std::optional<std::int64_t> Walker::readInteger(const Entry& entry) const
{
    // Only the first element is read, whatever the count. BYTE and UNDEFINED read one byte, SHORT
    // types two, LONG and IFD types four, and every other type gives nothing.
    if (entry.count < 1 || entry.type > kIfd)
        return std::nullopt;
    switch (entry.type) {
    case kLong:
    case kSLong:
    case kIfd:
        return m_view.u32(entry.valuePosition, m_littleEndian);
    case kByte:
    case kUndefined:
        return m_view.u8(entry.valuePosition);
    case kShort:
    case kSShort:
        return m_view.u16(entry.valuePosition, m_littleEndian);
    default:
        return std::nullopt;
    }
}

std::optional<double> Walker::readRational(const Entry& entry) const
{
    if ((entry.type != kRational && entry.type != kSRational) || entry.count < 1)
        return std::nullopt;
    auto numerator = m_view.u32(entry.valuePosition, m_littleEndian);
    // The position check keeps the +4 for the denominator from overflowing.
    auto denominator = entry.valuePosition <= INT64_MAX - 4 ? m_view.u32(entry.valuePosition + 4, m_littleEndian)
                                                            : std::nullopt;
    if (!numerator || !denominator || *denominator == 0)
        return std::nullopt;
    // SRATIONAL reinterprets both 32-bit halves as signed, so 0xFFFFFFFF over 2 gives -0.5, which
    // the positivity check then rejects. An unsigned 1 over 250 gives 0.004.
    double value = entry.type == kSRational
        ? static_cast<double>(static_cast<std::int32_t>(*numerator)) / static_cast<std::int32_t>(*denominator)
        : static_cast<double>(*numerator) / static_cast<double>(*denominator);
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

}

std::optional<TIFFFields> tiffwalk::parse(const ByteView& view, tiffwalk::Options options)
{
    auto b0 = view.u8(0);
    auto b1 = view.u8(1);
    auto b2 = view.u8(2);
    auto b3 = view.u8(3);
    // The first two bytes must be equal, 'I' for little-endian or 'M' for big-endian, and must be
    // followed by an accepted 2-byte magic.
    if (!b0 || !b1 || !b2 || !b3 || *b0 != *b1)
        return std::nullopt;
    bool littleEndian;
    if (*b0 == 'I') {
        littleEndian = true;
        // Standard TIFF, then the variants that Panasonic and Olympus raw files use.
        bool accepted = (*b2 == 0x2A && *b3 == 0x00) || (*b2 == 0x55 && *b3 == 0x00) || (*b2 == 0x52 && *b3 == 0x4F)
            || (*b2 == 0x52 && *b3 == 0x53);
        if (!accepted)
            return std::nullopt;
    } else if (*b0 == 'M') {
        littleEndian = false;
        bool accepted = (*b2 == 0x00 && *b3 == 0x2A) || (*b2 == 0x4F && *b3 == 0x52);
        if (!accepted)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The first directory's offset sits at byte 4, in the file's byte order.
    auto firstDirectory = view.u32(4, littleEndian);
    if (!firstDirectory)
        return std::nullopt;
    return Walker(view, littleEndian, options).walk(*firstDirectory);
}

std::optional<TIFFFields> TIFFFields::parse(const ByteView& view)
{
    return tiffwalk::parse(view, {});
}

ExifDetails TIFFFields::details() const
{
    ExifDetails details;
    // A DateTimeOriginal that fails to parse still falls back to DateTime.
    if (dateTimeOriginal)
        details.captureDate = FastExifDate::parse(*dateTimeOriginal);
    if (!details.captureDate && dateTime)
        details.captureDate = FastExifDate::parse(*dateTime);
    details.cameraMake = make;
    details.cameraModel = model;
    details.lensModel = lensModel;
    details.exposureTime = exposureTime;
    details.fNumber = fNumber;
    details.pixelWidth = width;
    details.pixelHeight = height;
    // 0 and 65535 in the old ISO tag mean "unknown" or "too high to store"; the newer tag is better then.
    if (iso8827 && *iso8827 != 0 && *iso8827 != 65'535)
        details.iso = iso8827;
    else if (iso8832 && *iso8832 >= 1)
        details.iso = iso8832;
    else
        details.iso = iso8827;
    // For ISO, an old tag of 65535 with a newer tag of 12800 yields 12800. When the newer tag is
    // absent or 0, the old value is kept as is, possibly absent.
    return details;
}

void TIFFFields::merge(const TIFFFields& other)
{
    // Fills only fields that are still absent, so this object's values win; thumbOffset and
    // thumbLength are left untouched.
    auto take = [](auto& field, const auto& from) {
        if (!field)
            field = from;
    };
    take(make, other.make);
    take(model, other.model);
    take(dateTime, other.dateTime);
    take(dateTimeOriginal, other.dateTimeOriginal);
    take(lensModel, other.lensModel);
    take(exposureTime, other.exposureTime);
    take(fNumber, other.fNumber);
    take(iso8827, other.iso8827);
    take(iso8832, other.iso8832);
    take(width, other.width);
    take(height, other.height);
}

namespace TIFFLite {

ExifDetails parse(ByteSpan data)
{
    // Data without a valid TIFF header yields empty ExifDetails rather than an error.
    auto fields = TIFFFields::parse(ByteView(data));
    return fields ? fields->details() : ExifDetails{};
}

}

}
