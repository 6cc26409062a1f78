/*
 * Reads a CR3 file's box tree from a file prefix, which need not reach the end of the file.
 * readHeader decodes one box header and walk steps across sibling boxes, with a cap of
 * kMaxBoxesPerWalk. topLevel, findChild and findCanonChild build on walk to reach a child of
 * moov's Canon uuid box. details merges TIFF fields from the CMT2 and CMT1 boxes. thumbnail takes
 * a JPEG from THMB, or else from PRVW inside the top-level preview uuid box. Every lookup answers
 * found, needsMoreBytes when the prefix ended inside a header, or notFound.
 */
#include "MediaMeta/CR3Boxes.hpp"

#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tarnwick::CR3Boxes {

namespace {

constexpr int kMaxBoxesPerWalk = 64;
// Largest accepted 64-bit box size; this limit keeps position + size within int64.
constexpr std::uint64_t kMaxLargeSize = (std::uint64_t(1) << 48) - 1;
constexpr std::int64_t kToEndOfFile = std::numeric_limits<std::int64_t>::max();
// Only this many bytes at the start of a preview box's data are searched for the JPEG start
// marker.
constexpr std::int64_t kJpegSearchSpan = 64;

constexpr std::array<std::uint8_t, 16> kCanonUuid = {
    0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
constexpr std::array<std::uint8_t, 16> kPreviewUuid = {
    0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88, 0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};

// Packs a four-character box type big-endian, as it appears in the file: the first character
// becomes the top byte.
constexpr std::uint32_t code(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16
        | std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

constexpr std::uint32_t kFtyp = code("ftyp");
constexpr std::uint32_t kCrxBrand = code("crx ");
constexpr std::uint32_t kMoov = code("moov");
constexpr std::uint32_t kUuid = code("uuid");
constexpr std::uint32_t kMdat = code("mdat");
constexpr std::uint32_t kThmb = code("THMB");
constexpr std::uint32_t kPrvw = code("PRVW");
constexpr std::uint32_t kCmt1 = code("CMT1");
constexpr std::uint32_t kCmt2 = code("CMT2");

struct Box {
    std::uint32_t type = 0;
    std::int64_t start = 0;
    std::int64_t dataStart = 0;
    /// kToEndOfFile for a box that runs to the end of the file.
    std::int64_t end = 0;
};

using Kind = PrefixScan::Kind;

struct Lookup {
    Kind kind = Kind::notFound;
    Box box;
};

struct Header {
    Kind kind = Kind::notFound;
    Box box;
};

// One box header at `position` inside a container ending at `containerEnd` (kToEndOfFile at top level).
Header readHeader(const ByteView& view, std::int64_t position, std::int64_t containerEnd)
{
    auto size32 = view.u32(position, false);
    auto type = view.u32(position + 4, false);
    if (!size32 || !type)
        return {Kind::needsMoreBytes, {}};
    Box box{*type, position, position + 8, 0};
    std::uint64_t size = *size32;
    // Size 1 means a 64-bit size follows the type, and the data then starts 16 bytes in; the
    // 64-bit size must count at least those 16 header bytes.
    if (size == 1) {
        auto large = view.u64be(position + 8);
        if (!large)
            return {Kind::needsMoreBytes, {}};
        if (*large < 16 || *large > kMaxLargeSize)
            return {Kind::notFound, {}};
        size = *large;
        box.dataStart = position + 16;
    } else if (size >= 2 && size <= 7) {
        return {Kind::notFound, {}};
    }
    // Positions stay within the prefix and sizes below 2^48, so the sum cannot overflow.
    box.end = size == 0 ? containerEnd : std::min(containerEnd, position + static_cast<std::int64_t>(size));
    return {Kind::found, box};
}

// Walks sibling boxes from `from` to `to`; `visit` answers a Lookup to stop or nothing to go on.
template <typename Visit>
Lookup walk(const ByteView& view, std::int64_t from, std::int64_t to, std::optional<std::uint32_t> sought, Visit visit)
{
    std::int64_t position = from;
    // After 64 headers the walk gives up with notFound, even if later boxes exist.
    for (int examined = 0; examined < kMaxBoxesPerWalk; ++examined) {
        if (position >= to)
            return {Kind::notFound, {}};
        Header header = readHeader(view, position, to);
        if (header.kind != Kind::found)
            return {header.kind, {}};
        const Box& box = header.box;
        // With no sought type the optional never equals a type, so only visit can end the walk
        // early.
        if (box.type == sought)
            return {Kind::found, box};
        if (auto answer = visit(box))
            return *answer;
        // A box running to the end of the file has no next sibling that could be located, so the
        // walk stops here.
        if (box.end <= box.start || box.end == kToEndOfFile)
            return {Kind::notFound, {}};
        position = box.end;
    }
    return {Kind::notFound, {}};
}

std::optional<Lookup> goOn(const Box&) { return std::nullopt; }

Lookup topLevel(const ByteView& view, std::uint32_t type)
{
    return walk(view, 0, kToEndOfFile, type, [](const Box& box) -> std::optional<Lookup> {
        // Boxes after mdat are never examined; reaching mdat counts as notFound.
        if (box.type == kMdat)
            return Lookup{Kind::notFound, {}};
        return std::nullopt;
    });
}

Lookup findChild(const ByteView& view, std::uint32_t type, std::int64_t from, std::int64_t to)
{
    return walk(view, from, to, type, goOn);
}

Lookup findCanonChild(const ByteView& view, std::uint32_t type)
{
    Lookup moov = topLevel(view, kMoov);
    if (moov.kind != Kind::found)
        return moov;
    // Only the first moov child that is a uuid box with the Canon id is searched: its child lookup
    // is returned as it stands, even when it is notFound. A uuid header whose 16-byte id is cut
    // off by the prefix gives needsMoreBytes.
    return walk(view, moov.box.dataStart, moov.box.end, std::nullopt, [&](const Box& child) -> std::optional<Lookup> {
        if (child.type != kUuid)
            return std::nullopt;
        if (!view.has(child.dataStart, 16))
            return Lookup{Kind::needsMoreBytes, {}};
        if (!view.matches(child.dataStart, kCanonUuid))
            return std::nullopt;
        return findChild(view, type, child.dataStart + 16, child.end);
    });
}

// sizeAt is the offset from the box's data start of a big-endian 32-bit JPEG length, which counts
// from the FF D8 marker.
PrefixScan jpeg(const ByteView& view, const Box& box, std::int64_t sizeAt)
{
    std::int64_t limit = std::min(box.end, box.dataStart + kJpegSearchSpan);
    if (box.dataStart + 1 >= limit)
        return PrefixScan::notFound();
    std::optional<std::int64_t> jpegStart;
    for (std::int64_t position = box.dataStart; position + 1 < limit; ++position) {
        // The search ran off the prefix before reaching its limit, so a longer prefix could still
        // show the marker.
        if (position + 1 >= view.count())
            return PrefixScan::needsMoreBytes();
        if (view.u8(position) == 0xFF && view.u8(position + 1) == 0xD8) {
            jpegStart = position;
            break;
        }
    }
    if (!jpegStart)
        return PrefixScan::notFound();
    std::int64_t s = *jpegStart;
    std::int64_t length;
    auto declared = view.u32(box.dataStart + sizeAt, false);
    // Example: data starts at 200, FF D8 is at 216, the declared length is 5000 and the box ends
    // at 3000, so the length is 3000 - 216 = 2784. Without a usable declared length the rest of
    // the box is taken, and a box running to the end of the file then gives -1, which counts as
    // notFound.
    if (declared && *declared >= 4)
        length = std::min(box.end, s + static_cast<std::int64_t>(*declared)) - s;
    else
        length = box.end == kToEndOfFile ? -1 : box.end - s;
    if (length < 4)
        return PrefixScan::notFound();
    // The whole JPEG must lie in the prefix; a partial preview is never returned.
    if (!view.has(s, length))
        return PrefixScan::needsMoreBytes();
    return PrefixScan::found(*view.copy(s, length));
}

bool isCR3(const ByteView& view)
{
    // A prefix shorter than 12 bytes fails this check; thumbnail answers needsMoreBytes for it.
    return view.u32(4, false) == kFtyp && view.u32(8, false) == kCrxBrand;
}

// Only called for lookups that were not found.
PrefixScan asScan(Kind kind)
{
    return kind == Kind::needsMoreBytes ? PrefixScan::needsMoreBytes() : PrefixScan::notFound();
}

}

ExifDetails details(ByteSpan prefix)
{
    ByteView view(prefix);
    if (!isCR3(view))
        return {};
    TIFFFields collected;
    // CMT2 is merged first, and merge only fills fields that are still absent, so CMT2's values
    // win over CMT1's. A lookup that needs more bytes is skipped like a missing one.
    for (std::uint32_t type : {kCmt2, kCmt1}) {
        Lookup lookup = findCanonChild(view, type);
        if (lookup.kind != Kind::found)
            continue;
        if (auto fields = TIFFFields::parse(view.sub(lookup.box.dataStart, lookup.box.end)))
            collected.merge(*fields);
    }
    return collected.details();
}

PrefixScan thumbnail(ByteSpan prefix)
{
    ByteView view(prefix);
    if (!isCR3(view))
        return view.count() < 12 ? PrefixScan::needsMoreBytes() : PrefixScan::notFound();

    Lookup thumb = findCanonChild(view, kThmb);
    // THMB keeps its JPEG length 8 bytes into its data.
    if (thumb.kind == Kind::found)
        return jpeg(view, thumb.box, 8);
    // The preview box is looked for only once THMB is known to be absent.
    if (thumb.kind == Kind::needsMoreBytes)
        return PrefixScan::needsMoreBytes();

    Lookup preview = walk(view, 0, kToEndOfFile, std::nullopt, [&](const Box& box) -> std::optional<Lookup> {
        if (box.type == kMdat)
            return Lookup{Kind::notFound, {}};
        if (box.type != kUuid)
            return std::nullopt;
        if (!view.has(box.dataStart, 16))
            return Lookup{Kind::needsMoreBytes, {}};
        if (!view.matches(box.dataStart, kPreviewUuid))
            return std::nullopt;
        // PRVW children start 24 bytes into the uuid data: the 16-byte id plus 8 further bytes.
        return findChild(view, kPrvw, box.dataStart + 24, box.end);
    });
    if (preview.kind == Kind::found)
        return jpeg(view, preview.box, 12);
    return asScan(preview.kind);
}

}
