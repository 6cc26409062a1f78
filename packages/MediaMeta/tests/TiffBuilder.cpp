/*
 * Encodes TiffLayout descriptions into TIFF bytes and builds small JPEG and ISO box wrappers for
 * the parser tests. buildTiff first works out where each directory, the out-of-line value area and
 * the thumbnail will sit. It then writes the header, the IFD0, EXIF and IFD1 directories, the
 * value area and the thumbnail. Writer emits entries in the layout's byte order, and the EXIF
 * pointer and thumbnail offset tags are patched to the computed positions as they are written.
 */
#include "TiffBuilder.hpp"

namespace tarnwick::testing_support {

namespace {

// 2 bytes per unit for types 3 and 8, 4 for types 4, 9 and 13 and for each half of rational types
// 5 and 10, and 1 for any other type.
std::size_t unitSize(std::uint16_t type)
{
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 13: case 5: case 10: return 4;
    default: return 1;
    }
}

// A rational holds two units, so its count is half the units.
std::uint32_t impliedCount(const TiffEntry& entry)
{
    bool rational = entry.type == 5 || entry.type == 10;
    return static_cast<std::uint32_t>(rational ? entry.units.size() / 2 : entry.units.size());
}

struct Writer {
    bool little;
    Bytes out;

    // Appends size bytes of value, lowest first when little is set and highest first otherwise;
    // putAt overwrites instead, so out must already hold at + size bytes.
    void put(std::uint64_t value, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t shift = little ? i : size - 1 - i;
            out.push_back(static_cast<std::uint8_t>(value >> (8 * shift)));
        }
    }
    void putAt(std::size_t at, std::uint64_t value, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t shift = little ? i : size - 1 - i;
            out[at + i] = static_cast<std::uint8_t>(value >> (8 * shift));
        }
    }
};

// Only the units decide the encoded length; a count override changes no bytes.
Bytes encodeValue(const TiffEntry& entry, bool little)
{
    Writer w{little, {}};
    for (auto unit : entry.units)
        w.put(unit, unitSize(entry.type));
    return std::move(w.out);
}

}

// One unit per character, plus a 0 unit when nulTerminated, so the implied count includes the NUL.
TiffEntry asciiEntry(std::uint16_t tag, const std::string& text, bool nulTerminated)
{
    TiffEntry entry{tag, 2, {}, std::nullopt};
    for (unsigned char c : text)
        entry.units.push_back(c);
    if (nulTerminated)
        entry.units.push_back(0);
    return entry;
}

TiffEntry shortEntry(std::uint16_t tag, std::uint16_t value) { return {tag, 3, {value}, std::nullopt}; }
TiffEntry longEntry(std::uint16_t tag, std::uint32_t value) { return {tag, 4, {value}, std::nullopt}; }

TiffEntry rationalEntry(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator)
{
    return {tag, 5, {numerator, denominator}, std::nullopt};
}

TiffEntry srationalEntry(std::uint16_t tag, std::int32_t numerator, std::int32_t denominator)
{
    return {tag, 10, {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)}, std::nullopt};
}

Bytes buildTiff(const TiffLayout& tiffLayout)
{
    // Copies, so that the EXIF pointer and thumbnail tags are appended here and never to the
    // caller's layout.
    std::vector<TiffEntry> ifd0 = tiffLayout.ifd0;
    std::vector<TiffEntry> ifd1 = tiffLayout.ifd1;
    if (!tiffLayout.exif.empty())
        ifd0.push_back(longEntry(34665, 0));
    if (!tiffLayout.thumbnail.empty()) {
        ifd1.push_back(longEntry(513, 0));
        ifd1.push_back(longEntry(514, static_cast<std::uint32_t>(tiffLayout.thumbnail.size())));
    }
    // A 2-byte count, 12 bytes per entry and a 4-byte link: three entries take 2 + 36 + 4 = 42
    // bytes.
    auto directorySize = [](const std::vector<TiffEntry>& entries) { return 2 + 12 * entries.size() + 4; };
    std::size_t ifd0At = 8;
    std::size_t exifAt = ifd0At + directorySize(ifd0);
    std::size_t ifd1At = exifAt + (tiffLayout.exif.empty() ? 0 : directorySize(tiffLayout.exif));
    std::size_t dataAt = ifd1At + (ifd1.empty() ? 0 : directorySize(ifd1));

    Bytes data;
    // Returns the value's file offset and pads data to an even length, so every later value starts
    // on an even offset.
    auto place = [&](const Bytes& value) {
        std::size_t at = dataAt + data.size();
        data.insert(data.end(), value.begin(), value.end());
        if (data.size() % 2)
            data.push_back(0);
        return at;
    };
    std::size_t thumbnailAt = 0;
    // Values are placed before the thumbnail so that a thumbnail cut by a short prefix is the last thing.
    Writer w{tiffLayout.littleEndian, {}};
    auto writeDirectory = [&](std::vector<TiffEntry> entries, std::size_t link) {
        w.put(entries.size(), 2);
        for (auto& entry : entries) {
            // Any 34665 entry, added here or given by the caller, points to the EXIF directory's
            // real offset.
            if (entry.tag == 34665)
                entry.units = {static_cast<std::uint32_t>(exifAt)};
            w.put(entry.tag, 2);
            w.put(entry.type, 2);
            w.put(entry.count.value_or(impliedCount(entry)), 4);
            Bytes value = encodeValue(entry, tiffLayout.littleEndian);
            // With a thumbnail, every 513 entry in any directory is rewritten to the thumbnail's
            // offset.
            if (entry.tag == 513 && !tiffLayout.thumbnail.empty())
                value = encodeValue(longEntry(513, static_cast<std::uint32_t>(thumbnailAt)), tiffLayout.littleEndian);
            // Values of up to four bytes sit in the entry, zero-padded after; longer ones go to
            // the data area and the entry holds their offset.
            if (value.size() <= 4) {
                value.resize(4, 0);
                w.out.insert(w.out.end(), value.begin(), value.end());
            } else {
                w.put(place(value), 4);
            }
        }
        w.put(link, 4);
    };
    // The thumbnail goes last; its offset must be known before IFD1 is written, so measure the values first.
    std::size_t valueBytes = 0;
    // The sum must equal what place later appends: each value over four bytes plus one pad byte
    // when its size is odd, so 7 bytes count as 8.
    for (const std::vector<TiffEntry>* list : std::initializer_list<const std::vector<TiffEntry>*>{&ifd0, &tiffLayout.exif, &ifd1})
        for (const auto& entry : *list) {
            std::size_t size = encodeValue(entry, tiffLayout.littleEndian).size();
            if (size > 4)
                valueBytes += size + size % 2;
        }
    thumbnailAt = dataAt + valueBytes;

    w.put(tiffLayout.littleEndian ? 0x4949 : 0x4D4D, 2);
    w.put(42, 2);
    w.put(ifd0At, 4);
    // IFD0 links to IFD1 only when IFD1 exists; the EXIF directory and IFD1 end the chain with 0.
    writeDirectory(ifd0, ifd1.empty() ? 0 : ifd1At);
    if (!tiffLayout.exif.empty())
        writeDirectory(tiffLayout.exif, 0);
    if (!ifd1.empty())
        writeDirectory(ifd1, 0);
    w.out.insert(w.out.end(), data.begin(), data.end());
    w.out.insert(w.out.end(), tiffLayout.thumbnail.begin(), tiffLayout.thumbnail.end());
    return std::move(w.out);
}

Bytes jpegWithExif(const Bytes& tiff, const Bytes& rest)
{
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    // The length counts its own two bytes, the six-byte identifier and the TIFF; only its low 16
    // bits are written, high byte first.
    std::size_t length = 2 + 6 + tiff.size();
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    for (char c : std::string("Exif", 4))
        out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes fakeJpeg(std::size_t filler)
{
    Bytes out = {0xFF, 0xD8};
    // Filler cycles through 0x10 to 0x6F, so no filler byte is 0xFF and the only end marker is the
    // final one.
    for (std::size_t i = 0; i < filler; ++i)
        out.push_back(static_cast<std::uint8_t>(0x10 + i % 0x60));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

void appendU32BE(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendU64BE(Bytes& out, std::uint64_t value)
{
    // High half first, giving big-endian order.
    appendU32BE(out, static_cast<std::uint32_t>(value >> 32));
    appendU32BE(out, static_cast<std::uint32_t>(value));
}

Bytes box(const std::string& type, const Bytes& payload)
{
    Bytes out;
    // The size covers the 8-byte header and the payload; the type's characters are copied as
    // given, so only a four-character type keeps that header at 8 bytes.
    appendU32BE(out, static_cast<std::uint32_t>(8 + payload.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes uuidBox(const Bytes& uuid, const Bytes& payload)
{
    // The uuid bytes open the payload and are counted in the box size.
    return box("uuid", concat({uuid, payload}));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}
