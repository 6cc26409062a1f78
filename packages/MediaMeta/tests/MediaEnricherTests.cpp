/*
 * Feeds candidates carved from a synthetic disk image to MediaEnricher::enrich. Each item is
 * checked for its hash, confidence, metadata and suggested name, and for a link to the first item
 * with the same bytes. Source records one candidate per appended file. enrich passes no progress
 * callback and a cancel check that never fires.
 */
#include "MediaMeta/MediaEnricher.hpp"

#include "CarveKit/ContentHash.hpp"
#include "MediaMeta/FastExifDate.hpp"
#include "TiffBuilder.hpp"

#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

namespace media_enricher_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

// The encoded image loses its first two bytes so that the stream keeps a single start marker. A
// null date leaves the EXIF directory empty.
Bytes datedJpeg(std::uint64_t seed, const char* date, std::optional<std::string> model = std::nullopt)
{
    TiffLayout tiffLayout;
    if (model)
        tiffLayout.ifd0 = {asciiEntry(272, *model)};
    if (date)
        tiffLayout.exif = {asciiEntry(36867, date)};
    Bytes encoded = test::encodeJpeg(96, 64, seed);
    Bytes out = jpegWithExif(buildTiff(tiffLayout), {});
    out.insert(out.end(), encoded.begin() + 2, encoded.end());
    return out;
}

struct Source {
    test::DiskImageBuilder image{0, test::Filler::random, 3};
    std::vector<CarvedCandidate> candidates;

    void add(const Bytes& file, CarvedType type = CarvedType::jpeg, Confidence confidence = Confidence::intact)
    {
        std::int64_t offset = image.append(file);
        candidates.push_back({offset, static_cast<std::int64_t>(file.size()), type, confidence});
    }
    void addEmpty(CarvedType type) { candidates.push_back({image.size(), 0, type}); }
};

std::vector<EnrichedItem> enrich(ByteReader& reader, const std::vector<CarvedCandidate>& candidates)
{
    return MediaEnricher::enrich(reader, candidates, nullptr, [] { return false; });
}

TEST(MediaEnricherTest, DuplicatesShareTheFirstNameAndMetadata)
{
    Source source;
    Bytes photo = datedJpeg(1, "2021:06:12 14:30:55", "Canon EOS R5");
    source.add(photo);
    source.add(datedJpeg(2, "2021:06:12 14:30:55"));
    source.add(photo, CarvedType::jpeg, Confidence::partial);
    source.add(datedJpeg(3, "2021:06:12 14:30:55"));
    source.add(datedJpeg(4, nullptr));
    auto reader = source.image.reader();
    auto items = enrich(*reader, source.candidates);
    ASSERT_EQ(items.size(), 5u);

    // Names are date_time plus the model with spaces made underscores. A second photo from the
    // same second gets _2, and a dateless one gets Recovered_ plus its 1-based position in six
    // digits.
    EXPECT_EQ(items[0].suggestedName, "2021-06-12_143055_Canon_EOS_R5.jpeg");
    EXPECT_EQ(items[0].contentHash, ContentHash::sha256Hex(photo));
    EXPECT_EQ(items[0].candidate.confidence, Confidence::intact);
    EXPECT_FALSE(items[0].isDuplicate());
    EXPECT_EQ(items[1].suggestedName, "2021-06-12_143055.jpeg");

    const EnrichedItem& copy = items[2];
    // Item 2 has the same bytes as item 0, so it takes item 0's name, metadata and intact
    // confidence. It keeps its own offset even though it was added as partial.
    EXPECT_EQ(copy.duplicateOf, 0);
    EXPECT_EQ(copy.suggestedName, items[0].suggestedName);
    EXPECT_EQ(copy.metadata, items[0].metadata);
    EXPECT_EQ(copy.candidate.offset, source.candidates[2].offset);
    EXPECT_EQ(copy.candidate.confidence, Confidence::intact);

    EXPECT_EQ(items[3].suggestedName, "2021-06-12_143055_2.jpeg");
    EXPECT_EQ(items[4].suggestedName, "Recovered_000005.jpeg");
    EXPECT_EQ(items[4].metadata, MediaMetadata{});
}

TEST(MediaEnricherTest, EmptyCandidatesHashAsNoBytes)
{
    Source source;
    source.addEmpty(CarvedType::png);
    source.addEmpty(CarvedType::jpeg);
    auto reader = source.image.reader();
    auto items = enrich(*reader, source.candidates);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].contentHash, ContentHash::sha256Hex(ByteSpan()));
    EXPECT_EQ(items[0].candidate.confidence, Confidence::unreadable);
    EXPECT_EQ(items[0].suggestedName, "Recovered_000001.png");
    // Both empty candidates hash alike, so the JPEG one becomes a duplicate, keeping its type but
    // taking the .png name.
    EXPECT_EQ(items[1].duplicateOf, 0);
    EXPECT_EQ(items[1].suggestedName, "Recovered_000001.png");
    EXPECT_EQ(items[1].candidate.type, CarvedType::jpeg);
}

TEST(MediaEnricherTest, CancellationAndProgress)
{
    Source source;
    for (std::uint64_t seed = 1; seed <= 4; ++seed)
        source.add(datedJpeg(seed, nullptr));
    auto reader = source.image.reader();
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    int asked = 0;
    auto items = MediaEnricher::enrich(
        *reader, source.candidates, [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); },
        [&] { return ++asked == 3; });
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 4}}));
}

// Fails every read whose range touches [badFrom, badTo).
class PatchyReader : public ByteReader {
public:
    PatchyReader(Bytes data, std::int64_t badFrom, std::int64_t badTo)
        : m_inner(std::move(data))
        , m_badFrom(badFrom)
        , m_badTo(badTo)
    {
    }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Any overlap of [at, at + length) with the bad range throws.
        if (at < m_badTo && at + length > m_badFrom)
            throw ByteReaderError::readFailed(at, 5);
        return m_inner.read(at, length);
    }

private:
    DataByteReader m_inner;
    std::int64_t m_badFrom;
    std::int64_t m_badTo;
};

TEST(MediaEnricherTest, FailedReadsAndVideos)
{
    Source source;
    source.add(datedJpeg(1, "2021:06:12 14:30:55"));
    source.add(datedJpeg(2, "2021:06:12 14:30:55"));
    Bytes payload = {0, 0, 0, 0};
    // The payload is version and flags, creation 3,600,000,000 s after 1904, modification 0,
    // timescale 600 and duration 1200, which is 2.0 s. Less the 2,082,844,800 s from 1904 to 1970,
    // that is 1,517,155,200, or 2018-01-28 16:00:00 UTC.
    appendU32BE(payload, 3'600'000'000u);
    appendU32BE(payload, 0);
    appendU32BE(payload, 600);
    appendU32BE(payload, 1200);
    Bytes movie = concat({box("ftyp", Bytes(8, 0)), box("moov", box("mvhd", payload))});
    source.add(movie, CarvedType::mp4, Confidence::partial);
    const CarvedCandidate& bad = source.candidates[0];
    // One bad byte, 10 bytes into the first photo, makes every read of that photo fail.
    PatchyReader reader(source.image.bytes(), bad.offset + 10, bad.offset + 11);
    auto items = enrich(reader, source.candidates);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].candidate.confidence, Confidence::unreadable);
    EXPECT_EQ(items[0].metadata, MediaMetadata{});
    // A failed read gives an empty hash, empty metadata and a Recovered_ name.
    EXPECT_EQ(items[0].contentHash, "");
    EXPECT_EQ(items[0].suggestedName, "Recovered_000001.jpeg");
    EXPECT_EQ(items[1].suggestedName, "2021-06-12_143055.jpeg");
    EXPECT_FALSE(items[1].isDuplicate());

    EXPECT_EQ(items[2].candidate.confidence, Confidence::partial);
    EXPECT_EQ(items[2].metadata.durationSeconds, 2.0);
    EXPECT_EQ(items[2].suggestedName, "2018-01-28_160000.mp4");
    EXPECT_EQ(items[2].contentHash, ContentHash::sha256Hex(movie));
}

TEST(MediaEnricherTest, PhotoCutByTheSourceKeepsTheCarverVerdict)
{
    Bytes photo = datedJpeg(5, "2021:06:12 14:30:55");
    Bytes cut = test::truncated(photo, photo.size() * 2 / 3);
    DataByteReader reader(cut);
    auto items = enrich(reader, {{0, static_cast<std::int64_t>(photo.size()), CarvedType::jpeg, Confidence::intact}});
    ASSERT_EQ(items.size(), 1u);
    // The carver's intact stands even though the source ends early. The hash covers only the bytes
    // present, and the date still comes from the prefix.
    EXPECT_EQ(items[0].candidate.confidence, Confidence::intact);
    EXPECT_EQ(items[0].contentHash, ContentHash::sha256Hex(cut));
    EXPECT_EQ(items[0].suggestedName, "2021-06-12_143055.jpeg");
}

}

}  // namespace media_enricher_tests
