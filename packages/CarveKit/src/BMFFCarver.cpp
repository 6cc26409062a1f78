#include "CarveKit/BMFFCarver.hpp"

#include "CarveKit/WindowedReader.hpp"
#include "CheckedMath.hpp"
#include "WalkMemo.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwick {

namespace {

constexpr std::int64_t kWindowSize = 65'536;
// Work units: one per box header read.
constexpr std::int64_t kUnitsPerKiB = 64;
constexpr std::int64_t kBurstUnits = 1 << 20;

constexpr std::array<std::string_view, 16> kTopLevelTypes = {
    "ftyp", "styp", "moov", "mdat", "moof", "mfra", "free", "skip",
    "wide", "pnot", "meta", "sidx", "ssix", "prft", "uuid", "pdin",
};
constexpr std::array<std::string_view, 2> kStartOnlyTypes = {"ftyp", "styp"};
constexpr std::array<std::string_view, 4> kContentTypes = {"moov", "mdat", "moof", "meta"};
// First boxes that may open a file; a QuickTime movie may start without "ftyp".
constexpr std::array<std::string_view, 4> kFirstBoxTypes = {"ftyp", "moov", "wide", "pnot"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view type)
{
    return std::find(set.begin(), set.end(), type) != set.end();
}

// Boxes inside a movie box that lead to the sample tables.
constexpr std::array<std::string_view, 5> kSampleTableContainers = {"moov", "trak", "mdia", "minf", "stbl"};
// Canon's metadata box inside the movie box (CMT1 to CMT4 TIFF structures, THMB thumbnail) and its top-level
// preview box (PRVW), told apart by their extended types.
constexpr std::array<std::uint8_t, 16> kCanonMetadataUUID = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                                             0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
constexpr std::array<std::uint8_t, 16> kCanonPreviewUUID = {0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88,
                                                            0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};
constexpr int kMaxInnerDepth = 8;
constexpr std::int64_t kMaxInnerBoxes = 4'096;
constexpr std::uint64_t kMaxChunkOffsets = 1'048'576;
// How far into a thumbnail or preview box its JPEG may start.
constexpr std::int64_t kPictureSearch = 64;
// Largest item information or location box read.
constexpr std::int64_t kMaxItemBox = 1'048'576;
// Sample entries looked at per track.
constexpr int kMaxSampleEntries = 4;
// Where a Canon raw sample entry's child boxes start: a visual sample entry and four bytes more.
constexpr std::int64_t kCanonSampleEntryChildren = 8 + 82;

// Sample formats of tracks whose samples are whole JPEG pictures.
constexpr std::array<std::string_view, 7> kJPEGSampleFormats = {"jpeg", "mjpa", "mjpb", "MJPG", "mjpg", "AVDJ", "dmb1"};

// What a track's chunks hold as the file's own pieces: whole pictures of the kind its samples are.
PieceKinds sampleFormatAdmits(std::string_view format)
{
    if (contains(kJPEGSampleFormats, format))
        return kJPEGPieces;
    if (format == "png ")
        return kPNGPieces;
    if (format == "tiff")
        return kTIFFPieces;
    return 0;
}
// Item types whose data is coded pictures, where no other file's header belongs.
constexpr std::array<std::string_view, 12> kCodedItemTypes = {"hvc1", "hev1", "hvt1", "lhv1", "av01", "avc1",
                                                              "avc3", "vvc1", "vvi1", "evc1", "j2k1", "unci"};

// What an item's data holds as the file's own pieces: a JPEG item its picture, an Exif or XMP item anything.
PieceKinds itemAdmits(std::string_view type)
{
    if (type == "jpeg")
        return kJPEGPieces;
    return contains(kCodedItemTypes, type) ? 0 : kAnyPieces;
}

// Notes where a file's own structure puts its pieces, and of which kind: the chunks of a track of pictures (in
// which a motion-JPEG movie or a CR3 keeps whole JPEG pictures), an image file's items other than coded
// pictures, a CR3's TIFF metadata, thumbnail and preview. Reads stay inside the file's boxes and are bounded
// in count, depth and entries.
class InnerBoxes {
public:
    InnerBoxes(WindowedReader& window, std::int64_t fileStart, CarveMemo& memo)
        : m_window(window), m_fileStart(fileStart), m_memo(memo)
    {
    }

    void box(std::int64_t at, const BMFFCarver::Box& box, std::int64_t end, int depth)
    {
        if (depth > kMaxInnerDepth || ++m_boxes > kMaxInnerBoxes || !m_memo.spend(1))
            return;
        const std::int64_t payload = at + box.headerSize;
        if (box.type == "stbl") {
            // A track's chunks hold whole pictures only when its samples are pictures of a format of their own.
            m_chunkAdmits = sampleAdmits(payload, end);
            children(payload, end, depth + 1);
            m_chunkAdmits = 0;
        } else if (contains(kSampleTableContainers, box.type)) {
            children(payload, end, depth + 1);
        } else if (box.type == "uuid") {
            if (isUUID(payload, kCanonMetadataUUID))
                children(payload + 16, end, depth + 1);
            else if (isUUID(payload, kCanonPreviewUUID))
                children(payload + 24, end, depth + 1);
        } else if (box.type == "meta") {
            // A full box: version and flags come before its children. The item types say what each item's
            // data holds, wherever the locations come.
            m_itemTypes.clear();
            if (auto information = findChild(payload + 4, end, "iinf"))
                itemInformation(information->first, information->second);
            children(payload + 4, end, depth + 1);
            m_itemTypes.clear();
        } else if (box.type == "iloc") {
            itemLocations(payload, end);
        } else if (box.type == "stco" || box.type == "co64") {
            if (m_chunkAdmits != 0)
                chunkOffsets(payload, end, box.type == "co64" ? 8 : 4);
        } else if (box.type.starts_with("CMT")) {
            m_memo.noteInner(payload, kTIFFPieces);
        } else if (box.type == "THMB" || box.type == "PRVW") {
            picture(payload, end);
        }
    }

private:
    void children(std::int64_t from, std::int64_t end, int depth)
    {
        std::int64_t at = from;
        while (at < end) {
            auto child = BMFFCarver::readBox(m_window, at);
            if (!child || child->extendsToEnd)
                return;
            auto childEnd = checkedAdd(at, child->size);
            if (!childEnd || *childEnd > end)
                return;
            box(at, *child, *childEnd, depth);
            if (m_boxes > kMaxInnerBoxes)
                return;
            at = *childEnd;
        }
    }

    // The payload and end of the first child of type `type` among the boxes from `from` to `end`.
    std::optional<std::pair<std::int64_t, std::int64_t>> findChild(std::int64_t from, std::int64_t end,
                                                                   std::string_view type)
    {
        for (std::int64_t at = from; at < end;) {
            if (++m_boxes > kMaxInnerBoxes || !m_memo.spend(1))
                return std::nullopt;
            auto child = BMFFCarver::readBox(m_window, at);
            if (!child || child->extendsToEnd)
                return std::nullopt;
            auto childEnd = checkedAdd(at, child->size);
            if (!childEnd || *childEnd > end)
                return std::nullopt;
            if (child->type == type)
                return std::pair{at + child->headerSize, *childEnd};
            at = *childEnd;
        }
        return std::nullopt;
    }

    PieceKinds sampleAdmits(std::int64_t payload, std::int64_t end)
    {
        auto descriptions = findChild(payload, end, "stsd");
        if (!descriptions)
            return 0;
        // Version and flags, then the entry count.
        auto count = m_window.u32BE(descriptions->first + 4);
        std::int64_t at = descriptions->first + 8;
        PieceKinds admits = 0;
        for (std::uint32_t i = 0; count && i < std::min<std::uint32_t>(*count, kMaxSampleEntries); ++i) {
            auto entry = BMFFCarver::readBox(m_window, at);
            if (!entry || entry->extendsToEnd || entry->size > descriptions->second - at)
                break;
            admits |= sampleFormatAdmits(entry->type);
            // A Canon raw track keeps its full-size JPEG picture as samples of a raw format, and says so in a
            // child box of its own.
            if (entry->type == "CRAW" && findChild(at + kCanonSampleEntryChildren, at + entry->size, "JPEG"))
                admits |= kJPEGPieces;
            at += entry->size;
        }
        return admits;
    }

    // The types of an image file's items, by item number; the entries of older versions carry none.
    void itemInformation(std::int64_t payload, std::int64_t end)
    {
        auto version = m_window.bytes(payload, 1);
        if (version.empty())
            return;
        std::int64_t at = payload + 4 + (version[0] == 0 ? 2 : 4);
        const std::int64_t last = std::min(end, saturatingAdd(payload, kMaxItemBox));
        while (at < last) {
            if (!m_memo.spend(1))
                return;
            auto entry = BMFFCarver::readBox(m_window, at);
            if (!entry || entry->extendsToEnd || entry->size > last - at)
                return;
            // Version and flags, the item number (16 bits in version 2, 32 in 3), a protection index, the type.
            ByteSpan head = m_window.bytes(at + entry->headerSize, 14);
            if (entry->type == "infe" && head.size() >= 12 && (head[0] == 2 || head[0] == 3)) {
                const std::size_t typeAt = head[0] == 2 ? 8 : 10;
                std::uint32_t item = 0;
                for (std::size_t i = 4; i < typeAt - 2; ++i)
                    item = (item << 8) | head[i];
                if (auto type = fourCC(head, typeAt))
                    m_itemTypes.push_back({item, itemAdmits(*type)});
            }
            at += entry->size;
        }
        std::sort(m_itemTypes.begin(), m_itemTypes.end());
    }

    PieceKinds itemAdmitsFor(std::uint64_t item) const
    {
        auto it = std::lower_bound(m_itemTypes.begin(), m_itemTypes.end(), item,
                                   [](const auto& entry, std::uint64_t value) { return entry.first < value; });
        // An item without a type is taken as metadata, as before types were read.
        return it != m_itemTypes.end() && it->first == item ? it->second : kAnyPieces;
    }

    bool isUUID(std::int64_t at, const std::array<std::uint8_t, 16>& uuid)
    {
        ByteSpan bytes = m_window.bytes(at, 16);
        return bytes.size() == 16 && std::equal(bytes.begin(), bytes.end(), uuid.begin());
    }

    void chunkOffsets(std::int64_t payload, std::int64_t end, std::int64_t width)
    {
        // Version and flags, then the entry count.
        auto count = m_window.u32BE(payload + 4);
        if (!count)
            return;
        const std::uint64_t fits = static_cast<std::uint64_t>(std::max<std::int64_t>(0, end - payload - 8)) / width;
        const std::uint64_t entries = std::min<std::uint64_t>({*count, fits, kMaxChunkOffsets});
        constexpr std::uint64_t kPiece = 8'192;
        for (std::uint64_t first = 0; first < entries; first += kPiece) {
            if (!m_memo.spend(1))
                return;
            const std::uint64_t n = std::min(kPiece, entries - first);
            ByteSpan bytes = m_window.bytes(payload + 8 + static_cast<std::int64_t>(first) * width,
                                            static_cast<std::int64_t>(n) * width);
            for (std::size_t i = 0; i + static_cast<std::size_t>(width) <= bytes.size(); i += static_cast<std::size_t>(width)) {
                std::uint64_t value = 0;
                for (std::size_t b = 0; b < static_cast<std::size_t>(width); ++b)
                    value = (value << 8) | bytes[i + b];
                if (value <= static_cast<std::uint64_t>(INT64_MAX))
                    m_memo.noteInner(saturatingAdd(m_fileStart, static_cast<std::int64_t>(value)), m_chunkAdmits);
            }
        }
    }

    // An image file's item locations: its coded pictures, thumbnails, Exif and XMP, at file offsets.
    void itemLocations(std::int64_t payload, std::int64_t end)
    {
        ByteSpan box = m_window.bytes(payload, std::min(end - payload, kMaxItemBox));
        std::size_t at = 0;
        auto take = [&](std::size_t width) -> std::optional<std::uint64_t> {
            if (width > 8 || box.size() - at < width)
                return std::nullopt;
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < width; ++i)
                value = (value << 8) | box[at + i];
            at += width;
            return value;
        };
        auto version = take(1);
        auto sizes = (version && take(3)) ? take(2) : std::nullopt;
        if (!sizes || *version > 2)
            return;
        const std::size_t offsetSize = (*sizes >> 12) & 0xF;
        const std::size_t lengthSize = (*sizes >> 8) & 0xF;
        const std::size_t baseSize = (*sizes >> 4) & 0xF;
        const std::size_t indexSize = *version == 0 ? 0 : *sizes & 0xF;
        auto items = take(*version < 2 ? 2 : 4);
        if (!items)
            return;
        for (std::uint64_t i = 0; i < *items; ++i) {
            auto item = m_memo.spend(1) ? take(*version < 2 ? 2 : 4) : std::nullopt;
            if (!item)
                return;
            const PieceKinds admits = itemAdmitsFor(*item);
            std::uint64_t method = 0;
            if (*version > 0) {
                auto field = take(2);
                if (!field)
                    return;
                method = *field & 0xF;
            }
            auto reference = take(2);
            auto base = reference ? take(baseSize) : std::nullopt;
            auto extents = base ? take(2) : std::nullopt;
            if (!extents)
                return;
            for (std::uint64_t extent = 0; extent < *extents; ++extent) {
                if (indexSize > 0 && !take(indexSize))
                    return;
                auto offset = take(offsetSize);
                auto length = offset ? take(lengthSize) : std::nullopt;
                if (!length)
                    return;
                // Only extents at file offsets; those in the metadata box itself are inside it already. A coded
                // picture's data holds no piece of the file: what checks out there reused its clusters.
                if (admits == 0 || method != 0 || *reference != 0 || *base > INT64_MAX || *offset > INT64_MAX
                    || *length > INT64_MAX)
                    continue;
                const std::int64_t from = saturatingAdd(m_fileStart, saturatingAdd(static_cast<std::int64_t>(*base), static_cast<std::int64_t>(*offset)));
                m_memo.noteInner(from, admits);
                m_memo.noteInnerRange(from, saturatingAdd(from, static_cast<std::int64_t>(*length)), admits);
            }
        }
    }

    void picture(std::int64_t payload, std::int64_t end)
    {
        ByteSpan head = m_window.bytes(payload, std::min(kPictureSearch, end - payload));
        for (std::size_t i = 0; i + 3 <= head.size(); ++i) {
            if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
                m_memo.noteInner(payload + static_cast<std::int64_t>(i), kJPEGPieces);
                return;
            }
        }
    }

    WindowedReader& m_window;
    std::int64_t m_fileStart;
    CarveMemo& m_memo;
    std::int64_t m_boxes = 0;
    PieceKinds m_chunkAdmits = 0;
    std::vector<std::pair<std::uint32_t, PieceKinds>> m_itemTypes;
};

}

bool BMFFCarver::matches(ByteSpan header) const
{
    if (header.size() < 8)
        return false;
    // Asked at every probe: one integer against four, rather than text compares.
    auto code = [](std::string_view type) {
        return std::uint32_t(std::uint8_t(type[0])) << 24 | std::uint32_t(std::uint8_t(type[1])) << 16
            | std::uint32_t(std::uint8_t(type[2])) << 8 | std::uint32_t(std::uint8_t(type[3]));
    };
    static constexpr std::array<std::uint32_t, 4> kCodes = {code(kFirstBoxTypes[0]), code(kFirstBoxTypes[1]),
                                                            code(kFirstBoxTypes[2]), code(kFirstBoxTypes[3])};
    const std::uint32_t type = std::uint32_t(header[4]) << 24 | std::uint32_t(header[5]) << 16
        | std::uint32_t(header[6]) << 8 | std::uint32_t(header[7]);
    return type == kCodes[0] || type == kCodes[1] || type == kCodes[2] || type == kCodes[3];
}

CarvedType BMFFCarver::brandToType(std::string_view majorBrand)
{
    static constexpr std::array<std::string_view, 9> kHeifBrands = {
        "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "heif",
    };
    if (majorBrand == "crx ")
        return CarvedType::cr3;
    if (majorBrand == "qt  ")
        return CarvedType::mov;
    if (contains(kHeifBrands, majorBrand))
        return CarvedType::heic;
    return CarvedType::mp4;
}

std::optional<BMFFCarver::Box> BMFFCarver::readBox(WindowedReader& window, std::int64_t at)
{
    // Bounds first, so that no offset below can overflow.
    if (at < 0 || at > window.size() - 8)
        return std::nullopt;
    auto size32 = window.u32BE(at);
    if (!size32)
        return std::nullopt;
    auto type = window.fourCC(at + 4);
    if (!type)
        return std::nullopt;

    Box box;
    box.type = std::move(*type);
    if (*size32 == 0) {
        box.extendsToEnd = true;
        return box;
    }
    if (*size32 == 1) {
        auto size64 = window.u64BE(at + 8);
        // Values of 2^63 and above do not fit a signed size; they are corrupt, not huge.
        if (!size64 || *size64 < 16 || *size64 > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        box.size = static_cast<std::int64_t>(*size64);
        box.headerSize = 16;
        return box;
    }
    // Smaller than its own header means corrupt, not empty.
    if (*size32 < 8)
        return std::nullopt;
    box.size = *size32;
    return box;
}

std::unique_ptr<CarveMemo> BMFFCarver::makeMemo() const
{
    return std::make_unique<WalkMemo>(kUnitsPerKiB, kBurstUnits);
}

std::optional<CarvedCandidate> BMFFCarver::carve(ByteReader& reader, std::int64_t offset) const
{
    return walk(reader, offset, nullptr);
}

std::optional<CarvedCandidate> BMFFCarver::carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const
{
    return walk(reader, offset, dynamic_cast<WalkMemo*>(memo));
}

std::optional<CarvedCandidate> BMFFCarver::walk(ByteReader& reader, std::int64_t offset, WalkMemo* memo) const
{
    WindowedReader window(reader, kWindowSize);
    const std::int64_t sourceSize = window.size();
    const std::int64_t limit = std::min(sourceSize, saturatingAdd(offset, m_maxLength));

    auto first = readBox(window, offset);
    if (!first)
        return std::nullopt;

    CarvedType type;
    if (first->type == "ftyp") {
        auto brandAt = checkedAdd(offset, first->headerSize);
        auto brand = brandAt ? window.fourCC(*brandAt) : std::nullopt;
        if (!brand)
            return std::nullopt;
        type = brandToType(*brand);
    } else if (first->type == "moov" || first->type == "wide" || first->type == "pnot") {
        type = CarvedType::mov;
    } else {
        return std::nullopt;
    }

    // Each step moves on by at least one 8-byte header, so the walk ends within (limit - offset) / 8 boxes.
    std::int64_t position = offset;
    std::int64_t end = offset;
    bool isFirstBox = true;
    bool sawContent = false;
    bool truncated = false;
    std::int64_t boxes = 0;
    // Whatever ends the walk, a later walk that reaches one of its boxes resumes at its last one.
    WalkScope walkScope(memo, offset, position);
    while (true) {
        end = position;
        if (memo) {
            // The boxes from here were walked before and led to that walk's last box.
            if (auto resume = memo->resumeFrom(position)) {
                sawContent = sawContent || resume->flagAhead;
                position = resume->at;
                isFirstBox = position == offset;
                continue;
            }
        }
        if (position >= limit)
            break;
        if (++boxes > kMaxBoxes || (memo && !memo->spend(1))) {
            truncated = true;
            break;
        }
        auto box = readBox(window, position);
        if (!box || !contains(kTopLevelTypes, box->type))
            break;
        if (!isFirstBox && contains(kStartOnlyTypes, box->type))
            break;
        const bool isContent = contains(kContentTypes, box->type);
        if (isContent)
            sawContent = true;
        // A recording that was never finished leaves its size 0; nothing proves the file really runs to
        // the source's end, so it is partial and the scan still probes inside it for later files.
        if (box->extendsToEnd) {
            end = sourceSize;
            truncated = true;
            break;
        }
        auto next = checkedAdd(position, box->size);
        if (!next || *next > sourceSize) {
            end = sourceSize;
            truncated = true;
            break;
        }
        if (memo) {
            memo->visit(position, isContent);
            memo->noteInner(position);
            if (box->type == "moov" || box->type == "meta" || box->type == "uuid")
                memo->noteInnerRange(position, *next);
            InnerBoxes(window, offset, *memo).box(position, *box, *next, 0);
        }
        position = *next;
        isFirstBox = false;
    }

    std::int64_t length = end - offset;
    if (length <= 0 || !sawContent)
        return std::nullopt;
    if (auto cap = RawSizeCap::limit(type); cap && length > *cap) {
        length = *cap;
        truncated = true;
    }
    return CarvedCandidate{offset, length, type, truncated ? Confidence::partial : Confidence::intact, false};
}

}
