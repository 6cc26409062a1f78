#include "CarveKit/TIFFRawCarver.hpp"

#include "CarveKit/WindowedReader.hpp"
#include "CheckedMath.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::int64_t kWindowSize = 65'536;
constexpr std::uint32_t kMaxEntries = 4'096;
// Values read from one tag that is not a strip or tile list.
constexpr std::uint64_t kValueLimit = 4'096;
constexpr std::uint64_t kNoOffset = 0xFFFF'FFFF;
constexpr std::int64_t kEntrySize = 12;
constexpr std::uint64_t kMaxValueRange = 4 * 1'048'576;

enum class Tag : std::uint16_t {
    compression = 259,
    make = 271,
    stripOffsets = 273,
    stripByteCounts = 279,
    rawDataOffset = 280,
    tileOffsets = 324,
    tileByteCounts = 325,
    subIFDs = 330,
    jpegOffset = 513,
    jpegLength = 514,
    exifIFD = 34665,
    dngVersion = 50706,
};

enum class Variant { plain, orf, rw2 };

// Old-style JPEG, JPEG (lossless in raw files) and lossy JPEG: strips and tiles that are whole JPEG streams.
constexpr std::array<std::uint64_t, 3> kJPEGCompressions = {6, 7, 34'892};

std::uint32_t typeSize(std::uint16_t type)
{
    static constexpr std::uint8_t kSizes[19] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    return type < std::size(kSizes) ? kSizes[type] : 1;
}

// Positions from the file are unsigned and may be 64 bits wide; past the largest offset they all mean "too far".
std::int64_t addOffsets(std::int64_t base, std::uint64_t a, std::uint64_t b = 0)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    return saturatingAdd(saturatingAdd(base, static_cast<std::int64_t>(std::min(a, kMax))),
                         static_cast<std::int64_t>(std::min(b, kMax)));
}

// Counts what the walk reads so that a crafted structure cannot make one carve read without end.
class MeteredReader final : public ByteReader {
public:
    explicit MeteredReader(ByteReader& inner) : m_inner(inner) { }

    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        Bytes bytes = m_inner.read(at, length);
        m_bytesRead += static_cast<std::int64_t>(bytes.size());
        return bytes;
    }
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        std::int64_t count = m_inner.readInto(at, out);
        m_bytesRead += count;
        return count;
    }
    // Bytes already in memory cost no read; the work budget bounds what is done with them.
    ByteSpan view(std::int64_t at, std::int64_t length) const override { return m_inner.view(at, length); }
    std::int64_t bytesRead() const { return m_bytesRead; }

private:
    ByteReader& m_inner;
    std::int64_t m_bytesRead = 0;
};

}

/// Adds to the work allowance the directories that recent walks took, so that a walk which reaches a
/// directory of an earlier one is known for a repeat of that structure (headers pointing into one shared
/// directory tree), not a file of its own.
class TIFFMemo final : public CarveMemo {
public:
    static constexpr std::size_t kWalks = 8;

    TIFFMemo() : CarveMemo(TIFFRawCarver::kWorkPerKiB, TIFFRawCarver::kWorkBudget) { }

    void beginWalk(std::int64_t origin)
    {
        m_origin = origin;
        m_current.clear();
        m_visited = false;
    }

    /// A directory the current walk reads: one that a recent walk read or queued makes this walk a repeat.
    void visit(std::int64_t directory)
    {
        m_visited = true;
        if (repeatOf())
            return;
        for (const Walked& walked : m_walks) {
            if (std::binary_search(walked.directories.begin(), walked.directories.end(), directory)) {
                noteRepeatOf(walked.origin);
                return;
            }
        }
    }

    /// A directory the current walk queued, read or not before its allowance ran out.
    void queue(std::int64_t directory) { m_current.push_back(directory); }

    void endWalk()
    {
        // A repeat's directories are mostly its structure's, already kept; keeping them again would only
        // push out walks of other structures.
        if (!m_visited || repeatOf())
            return;
        Walked& walked = m_walks[m_next];
        m_next = (m_next + 1) % kWalks;
        walked.origin = m_origin;
        walked.directories.swap(m_current);
        std::sort(walked.directories.begin(), walked.directories.end());
        m_current.clear();
    }

private:
    struct Walked {
        std::int64_t origin = 0;
        std::vector<std::int64_t> directories;
    };

    std::array<Walked, kWalks> m_walks;
    std::size_t m_next = 0;
    std::int64_t m_origin = 0;
    std::vector<std::int64_t> m_current;
    bool m_visited = false;
};

namespace {

// Where an entry's values lie; absent when the entry gives no readable position.
struct ValueArray {
    std::int64_t at = 0;
    std::uint32_t width = 1;
    std::uint64_t count = 0;
};

struct Directory {
    std::optional<ValueArray> stripOffsets;
    std::optional<ValueArray> stripByteCounts;
    std::optional<ValueArray> tileOffsets;
    std::optional<ValueArray> tileByteCounts;
    std::optional<std::uint64_t> rawDataOffset;
    std::optional<std::uint64_t> jpegOffset;
    std::optional<std::uint64_t> jpegLength;
    std::optional<std::uint64_t> compression;

    /// Strips and tiles of other codings hold the file's own pixels, which no header of a file can start.
    PieceKinds piecesAdmit() const
    {
        const bool jpeg = compression && std::ranges::find(kJPEGCompressions, *compression) != kJPEGCompressions.end();
        return jpeg ? kJPEGPieces : 0;
    }
};

// One carve's walk over the directory tree, breadth-first from the first directory.
class Walk {
public:
    Walk(ByteReader& reader, std::int64_t origin, std::int64_t maxLength, TIFFMemo* memo)
        : m_memo(memo)
        , m_metered(reader)
        , m_window(m_metered, kWindowSize)
        , m_origin(origin)
        , m_sourceSize(m_window.size())
    {
        m_hardEnd = saturatingAdd(origin, std::max(maxLength, RawSizeCap::kLargest));
        m_walkLimit = std::min(m_sourceSize, m_hardEnd);
        m_end = origin + 8;
    }

    std::optional<CarvedCandidate> run(std::int64_t maxLength);

private:
    std::uint64_t decode(ByteSpan bytes) const;
    std::optional<std::uint64_t> readUInt(std::int64_t at, std::uint32_t width);
    bool budgetSpent();

    void reach(std::uint64_t offset, std::uint64_t length);
    /// JPEG strips and tiles, embedded pictures and out-of-line values are this file's own pieces.
    void noteInner(std::uint64_t offset, PieceKinds admits);
    void enqueue(std::uint64_t offset);
    void walkDirectory(std::int64_t position);
    void handleEntry(std::int64_t entryAt, ByteSpan entry, Directory& directory);
    std::optional<ValueArray> valueArray(std::int64_t entryAt, ByteSpan entry, std::uint16_t type, std::uint32_t count) const;
    std::size_t readValues(const ValueArray& array, std::uint64_t first, std::size_t count, std::vector<std::uint64_t>& out);
    std::optional<std::uint64_t> firstValue(const std::optional<ValueArray>& array);
    std::optional<std::string> asciiValue(std::int64_t entryAt, ByteSpan entry, std::uint32_t count);
    bool addPieces(const std::optional<ValueArray>& offsets, const std::optional<ValueArray>& byteCounts,
                   PieceKinds admits);
    CarvedType decideType();

    TIFFMemo* m_memo;
    std::int64_t m_charged = 0;
    MeteredReader m_metered;
    WindowedReader m_window;
    std::int64_t m_origin;
    std::int64_t m_sourceSize;
    std::int64_t m_hardEnd = 0;
    std::int64_t m_walkLimit = 0;
    std::int64_t m_end = 0;

    bool m_littleEndian = false;
    Variant m_variant = Variant::plain;
    std::deque<std::int64_t> m_queue;
    std::unordered_set<std::int64_t> m_seen;
    std::size_t m_taken = 0;
    std::int64_t m_work = 0;
    std::optional<std::string> m_make;
    bool m_isDNG = false;
    // A limit stopped the walk before it saw everything, so the end found may fall short.
    bool m_cutShort = false;
    std::vector<std::uint64_t> m_offsetPiece;
    std::vector<std::uint64_t> m_countPiece;
};

std::uint64_t Walk::decode(ByteSpan bytes) const
{
    std::uint64_t value = 0;
    if (m_littleEndian) {
        for (std::size_t i = bytes.size(); i > 0; --i)
            value = (value << 8) | bytes[i - 1];
    } else {
        for (std::uint8_t byte : bytes)
            value = (value << 8) | byte;
    }
    return value;
}

std::optional<std::uint64_t> Walk::readUInt(std::int64_t at, std::uint32_t width)
{
    ByteSpan bytes = m_window.bytes(at, width);
    if (bytes.size() < width)
        return std::nullopt;
    return decode(bytes);
}

bool Walk::budgetSpent()
{
    if (m_memo) {
        m_memo->spend(m_work - m_charged);
        m_charged = m_work;
        if (m_memo->spent())
            return true;
    }
    return m_metered.bytesRead() > TIFFRawCarver::kReadBudget || m_work > TIFFRawCarver::kWorkBudget;
}

void Walk::noteInner(std::uint64_t offset, PieceKinds admits)
{
    if (m_memo)
        m_memo->noteInner(addOffsets(m_origin, offset), admits);
}

void Walk::reach(std::uint64_t offset, std::uint64_t length)
{
    std::int64_t end = addOffsets(m_origin, offset, length);
    // Clamped at the reach of the walk, a plain TIFF's length could equal its cap exactly and pass as whole.
    if (end > m_hardEnd)
        m_cutShort = true;
    m_end = std::max(m_end, std::min(m_hardEnd, end));
}

void Walk::enqueue(std::uint64_t offset)
{
    if (offset == 0)
        return;
    std::int64_t at = addOffsets(m_origin, offset);
    if (saturatingAdd(at, 2) > m_walkLimit || m_seen.contains(at))
        return;
    // The queue is bounded too: a directory listing thousands of sub-directories cannot grow it.
    if (m_taken + m_queue.size() >= TIFFRawCarver::kDirectoryLimit) {
        m_cutShort = true;
        return;
    }
    m_seen.insert(at);
    m_queue.push_back(at);
    if (m_memo)
        m_memo->queue(at);
}

std::optional<ValueArray> Walk::valueArray(std::int64_t entryAt, ByteSpan entry, std::uint16_t type,
                                          std::uint32_t count) const
{
    std::uint32_t width = typeSize(type);
    if (std::uint64_t(width) * count <= 4)
        return ValueArray{entryAt + 8, width, count};
    if (entry.size() < 12)
        return std::nullopt;
    return ValueArray{addOffsets(m_origin, decode(entry.subspan(8, 4))), width, count};
}

std::size_t Walk::readValues(const ValueArray& array, std::uint64_t first, std::size_t count,
                             std::vector<std::uint64_t>& out)
{
    out.clear();
    if (first >= array.count)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, array.count - first));
    std::int64_t at = addOffsets(array.at, first * array.width);
    ByteSpan bytes;
    if (array.width == 1) {
        // Single-byte values are the one place where a failed read only loses the values.
        try {
            bytes = m_window.bytes(at, static_cast<std::int64_t>(count));
        } catch (const SourceError&) {
            return 0;
        }
    } else {
        bytes = m_window.bytes(at, static_cast<std::int64_t>(count) * array.width);
    }
    std::size_t whole = bytes.size() / array.width;
    out.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i)
        out.push_back(decode(bytes.subspan(i * array.width, array.width)));
    m_work += static_cast<std::int64_t>(whole);
    return whole;
}

std::optional<std::uint64_t> Walk::firstValue(const std::optional<ValueArray>& array)
{
    if (!array || readValues(*array, 0, 1, m_offsetPiece) == 0)
        return std::nullopt;
    return m_offsetPiece[0];
}

std::optional<std::string> Walk::asciiValue(std::int64_t entryAt, ByteSpan entry, std::uint32_t count)
{
    if (count < 1 || count > 255)
        return std::nullopt;
    std::int64_t at = entryAt + 8;
    if (count >= 5 && entry.size() >= 12)
        at = addOffsets(m_origin, decode(entry.subspan(8, 4)));
    ByteSpan bytes;
    try {
        bytes = m_window.bytes(at, count);
    } catch (const SourceError&) {
        return std::nullopt;
    }
    m_work += static_cast<std::int64_t>(bytes.size());
    if (bytes.empty())
        return std::nullopt;
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (byte == 0)
            break;
        if (byte > 0x7F)
            return std::nullopt;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

void Walk::handleEntry(std::int64_t entryAt, ByteSpan entry, Directory& directory)
{
    auto tag = static_cast<Tag>(decode(entry.subspan(0, 2)));
    auto type = static_cast<std::uint16_t>(decode(entry.subspan(2, 2)));
    auto count = static_cast<std::uint32_t>(decode(entry.subspan(4, 4)));

    std::uint64_t valueSize = std::uint64_t(typeSize(type)) * count;
    if (valueSize > 4 && entry.size() >= 12) {
        std::uint64_t valueOffset = decode(entry.subspan(8, 4));
        if (valueOffset != kNoOffset) {
            reach(valueOffset, valueSize);
            noteInner(valueOffset, kAnyPieces);
            // A maker note or embedded preview, whatever it holds; a damaged count's huge span is not taken.
            if (m_memo && valueSize <= kMaxValueRange) {
                std::int64_t from = addOffsets(m_origin, valueOffset);
                m_memo->noteInnerRange(from, addOffsets(from, valueSize));
            }
        }
    }

    switch (tag) {
    case Tag::compression:
        directory.compression = firstValue(valueArray(entryAt, entry, type, count));
        break;
    case Tag::make:
        if (!m_make)
            m_make = asciiValue(entryAt, entry, count);
        break;
    case Tag::stripOffsets:
        directory.stripOffsets = valueArray(entryAt, entry, type, count);
        break;
    case Tag::stripByteCounts:
        directory.stripByteCounts = valueArray(entryAt, entry, type, count);
        break;
    case Tag::rawDataOffset:
        if (m_variant == Variant::rw2)
            directory.rawDataOffset = firstValue(valueArray(entryAt, entry, type, count));
        break;
    case Tag::tileOffsets:
        directory.tileOffsets = valueArray(entryAt, entry, type, count);
        break;
    case Tag::tileByteCounts:
        directory.tileByteCounts = valueArray(entryAt, entry, type, count);
        break;
    case Tag::subIFDs:
        if (auto array = valueArray(entryAt, entry, type, count)) {
            if (array->count > kValueLimit)
                m_cutShort = true;
            std::vector<std::uint64_t> offsets;
            readValues(*array, 0, kValueLimit, offsets);
            for (std::uint64_t offset : offsets)
                enqueue(offset);
        }
        break;
    case Tag::jpegOffset:
        directory.jpegOffset = firstValue(valueArray(entryAt, entry, type, count));
        break;
    case Tag::jpegLength:
        directory.jpegLength = firstValue(valueArray(entryAt, entry, type, count));
        break;
    case Tag::exifIFD:
        if (auto offset = firstValue(valueArray(entryAt, entry, type, count)))
            enqueue(*offset);
        break;
    case Tag::dngVersion:
        m_isDNG = true;
        break;
    }
}

// Pairs offsets with byte counts in window-sized pieces, so a file with one strip per row is taken whole
// however many strips it has. Returns whether any offset was a real position.
bool Walk::addPieces(const std::optional<ValueArray>& offsets, const std::optional<ValueArray>& byteCounts,
                     PieceKinds admits)
{
    if (!offsets)
        return false;
    bool anyPosition = false;
    std::uint32_t width = std::max(offsets->width, byteCounts ? byteCounts->width : 1u);
    auto piece = static_cast<std::size_t>(kWindowSize / width);
    for (std::uint64_t first = 0; first < offsets->count; first += piece) {
        if (budgetSpent()) {
            m_cutShort = true;
            return anyPosition;
        }
        std::size_t offsetCount = readValues(*offsets, first, piece, m_offsetPiece);
        std::size_t countCount = byteCounts ? readValues(*byteCounts, first, offsetCount, m_countPiece) : 0;
        for (std::size_t i = 0; i < offsetCount; ++i) {
            if (m_offsetPiece[i] == kNoOffset)
                continue;
            anyPosition = true;
            noteInner(m_offsetPiece[i], admits);
            if (i < countCount)
                reach(m_offsetPiece[i], m_countPiece[i]);
        }
        // The source ended inside the list; nothing further can be read.
        if (offsetCount < piece)
            break;
    }
    return anyPosition;
}

void Walk::walkDirectory(std::int64_t position)
{
    auto entryCount = readUInt(position, 2);
    if (!entryCount || *entryCount < 1 || *entryCount > kMaxEntries)
        return;
    auto n = static_cast<std::int64_t>(*entryCount);
    std::int64_t entriesAt = position + 2;
    if (m_memo)
        m_memo->visit(position);
    reach(static_cast<std::uint64_t>(position - m_origin), 2 + kEntrySize * n + 4);

    // A copy, because value reads move the window away from the directory.
    ByteSpan view = m_window.bytes(entriesAt, kEntrySize * n + 4);
    Bytes table(view.begin(), view.end());
    m_work += n;

    Directory directory;
    for (std::int64_t i = 0; i < n; ++i) {
        if (budgetSpent()) {
            m_cutShort = true;
            return;
        }
        auto start = static_cast<std::size_t>(kEntrySize * i);
        if (start + 8 > table.size())
            break;
        ByteSpan entry = ByteSpan(table).subspan(start, std::min<std::size_t>(12, table.size() - start));
        handleEntry(entriesAt + kEntrySize * i, entry, directory);
    }

    if (m_variant == Variant::rw2 && directory.rawDataOffset && *directory.rawDataOffset != kNoOffset) {
        // RW2 keeps its raw data outside the strip lists: a lone raw data offset stands in for them.
        if (!addPieces(directory.stripOffsets, directory.stripByteCounts, directory.piecesAdmit())) {
            auto length = firstValue(directory.stripByteCounts);
            noteInner(*directory.rawDataOffset, directory.piecesAdmit());
            if (length)
                reach(*directory.rawDataOffset, *length);
        }
    } else {
        addPieces(directory.stripOffsets, directory.stripByteCounts, directory.piecesAdmit());
    }
    addPieces(directory.tileOffsets, directory.tileByteCounts, directory.piecesAdmit());

    if (directory.jpegOffset && *directory.jpegOffset != kNoOffset)
        noteInner(*directory.jpegOffset, kJPEGPieces);
    if (directory.jpegOffset && directory.jpegLength && *directory.jpegOffset != kNoOffset)
        reach(*directory.jpegOffset, *directory.jpegLength);

    auto next = static_cast<std::size_t>(kEntrySize * n);
    if (next + 4 <= table.size())
        enqueue(decode(ByteSpan(table).subspan(next, 4)));
}

CarvedType Walk::decideType()
{
    bool crMarker = false;
    try {
        ByteSpan marker = m_window.bytes(m_origin + 8, 2);
        crMarker = marker.size() == 2 && marker[0] == 'C' && marker[1] == 'R';
    } catch (const SourceError&) {
    }
    if (crMarker)
        return CarvedType::cr2;
    if (m_variant == Variant::orf)
        return CarvedType::orf;
    if (m_variant == Variant::rw2)
        return CarvedType::rw2;
    // Phone DNGs often name a camera maker in Make; the version tag is the surer sign.
    if (m_isDNG)
        return CarvedType::dng;
    if (m_make) {
        std::string make = *m_make;
        std::transform(make.begin(), make.end(), make.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
        if (make.find("NIKON") != std::string::npos)
            return CarvedType::nef;
        if (make.find("SONY") != std::string::npos)
            return CarvedType::arw;
        if (make.find("OLYMPUS") != std::string::npos || make.find("OM DIGITAL") != std::string::npos)
            return CarvedType::orf;
        if (make.find("PANASONIC") != std::string::npos)
            return CarvedType::rw2;
    }
    return CarvedType::tiff;
}

std::optional<CarvedCandidate> Walk::run(std::int64_t maxLength)
{
    ByteSpan header;
    try {
        header = m_window.bytes(m_origin, 4);
    } catch (const SourceError&) {
        return std::nullopt;
    }
    if (header.size() < 4)
        return std::nullopt;
    m_littleEndian = header[0] == 'I';
    if (header[2] == 'R')
        m_variant = Variant::orf;
    else if (header[2] == 'U')
        m_variant = Variant::rw2;

    auto firstDirectory = readUInt(m_origin + 4, 4);
    if (!firstDirectory)
        return std::nullopt;
    enqueue(*firstDirectory);

    while (!m_queue.empty()) {
        if (budgetSpent()) {
            m_cutShort = true;
            break;
        }
        std::int64_t position = m_queue.front();
        m_queue.pop_front();
        ++m_taken;
        walkDirectory(position);
    }

    if (m_end <= m_origin + 8)
        return std::nullopt;

    CarvedType type = decideType();
    std::int64_t length = std::min(m_sourceSize, m_end) - m_origin;
    bool partial = m_end > m_sourceSize || m_cutShort;
    std::int64_t cap = RawSizeCap::limit(type).value_or(maxLength);
    if (length > cap) {
        length = cap;
        partial = true;
    }
    return CarvedCandidate{m_origin, length, type, partial ? Confidence::partial : Confidence::intact, false};
}

}

bool TIFFRawCarver::matches(ByteSpan header) const
{
    if (header.size() < 4)
        return false;
    auto is = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return header[0] == a && header[1] == b && header[2] == c && header[3] == d;
    };
    return is('M', 'M', 0x00, 0x2A) || is('I', 'I', 0x2A, 0x00) || is('I', 'I', 'U', 0x00) || is('I', 'I', 'R', 'O')
        || is('I', 'I', 'R', 'S');
}

std::unique_ptr<CarveMemo> TIFFRawCarver::makeMemo() const
{
    return std::make_unique<TIFFMemo>();
}

std::optional<CarvedCandidate> TIFFRawCarver::carve(ByteReader& reader, std::int64_t offset) const
{
    return carveInScan(reader, offset, nullptr);
}

std::optional<CarvedCandidate> TIFFRawCarver::carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const
{
    auto* tiffMemo = dynamic_cast<TIFFMemo*>(memo);
    if (tiffMemo)
        tiffMemo->beginWalk(offset);
    Walk walk(reader, offset, m_maxLength, tiffMemo);
    auto find = walk.run(m_maxLength);
    if (tiffMemo)
        tiffMemo->endWalk();
    return find;
}

}
