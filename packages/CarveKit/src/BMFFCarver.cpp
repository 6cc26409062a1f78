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

}

bool BMFFCarver::matches(ByteSpan header) const
{
    if (header.size() < 8)
        return false;
    std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    return contains(kFirstBoxTypes, type);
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
    WalkScope walkScope(memo, position);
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
        if (memo)
            memo->visit(position, isContent);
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
