/*
 * Checks the top-level box walk of the BMFF carver: where a file starts and ends, which type its
 * major brand or first box gives, and when it is only partial. Synthetic cases build sparse
 * sources with BoxLayout, whose builders chain so each case reads as its box sequence, and compare
 * the whole carved candidate. Further tests cover the brand table, the first-box match, reader
 * errors, freshly encoded movies and stills, and stored camera samples.
 */
#include "CarveKit/BMFFCarver.hpp"

#include "CarverTestHelpers.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace bmff_carver_tests {

using namespace tarnwick;
using namespace tarnwick::testing_helpers;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// Lays boxes out one after another in a sparse source; only the headers (and "ftyp" data) are stored.
class BoxLayout : public SparseLayout {
public:
    explicit BoxLayout(std::int64_t start = 0) : SparseLayout(start) { }

    // Writes a 24-byte "ftyp": size, type, major brand, a zero minor version and eight bytes of
    // compatible brands; the brand must be four characters or the size field no longer matches the
    // bytes written.
    BoxLayout& ftyp(std::string_view brand)
    {
        Bytes bytes;
        appendU32(bytes, 24);
        appendText(bytes, "ftyp");
        appendText(bytes, brand);
        appendU32(bytes, 0);
        appendText(bytes, "isommp41");
        return raw(bytes);
    }
    /// A header whose size field says `size32`; the layout moves on by `extent` (the size itself by default).
    BoxLayout& box(std::uint32_t size32, std::string_view type, std::int64_t extent = -1)
    {
        Bytes bytes;
        appendU32(bytes, size32);
        appendText(bytes, type);
        put(bytes, extent >= 0 ? extent : size32);
        return *this;
    }
    // Writes a 16-byte header whose size field is 1 and whose real size follows in 64 bits; the
    // layout moves on by `extent` alone, so the declared size may differ from the room taken.
    BoxLayout& largeBox(std::uint64_t size64, std::string_view type, std::int64_t extent)
    {
        Bytes bytes;
        appendU32(bytes, 1);
        appendText(bytes, type);
        appendU64(bytes, size64);
        put(bytes, extent);
        return *this;
    }
    BoxLayout& raw(const Bytes& bytes)
    {
        put(bytes, static_cast<std::int64_t>(bytes.size()));
        return *this;
    }
};

// Sixteen 0xFF bytes read as a header give size 0xFFFFFFFF and an unprintable type, so a carve
// that reaches them must stop before them.
const Bytes kGarbage(16, 0xFF);

// The candidate the carver must produce; a case with none expects the carver to decline.
struct Expected {
    CarvedType type;
    std::int64_t length;
    Confidence confidence;
};

struct CarveCase {
    const char* name;
    // Builds a fresh reader each time it is called, so every test run owns its source.
    std::function<std::unique_ptr<SparseByteReader>()> source;
    std::int64_t offset;
    std::optional<Expected> expected;
    // maxLength bounds where headers are read: with 100, moov at 24 is still read and kept whole
    // to 1024 while mdat at 1024 is not; INT64_MAX at offset 512 must not wrap the limit and the
    // walk stops at the source end.
    std::int64_t maxLength = BMFFCarver::kDefaultMaxLength;
};

// Expected lengths are box sums: 24 (ftyp) + 1000 (moov) + 10000 (mdat) = 11024, garbage left out.
// A size-0 box runs to the source end, 24 + 1000 + 10000 + 16 = 11040 including the garbage, and
// is partial; a box past the end is clipped to the source, 6024, also partial; a cr3 is clipped at
// 150 MiB, 157286400, and partial. Without ftyp, moov, wide or pnot give mov, while a first mdat
// gives nothing.
const CarveCase kCarveCases[] = {
    {"FtypMoovMdatThenGarbage",
        [] { return BoxLayout().ftyp("abcd").box(1000, "moov").box(10000, "mdat").raw(kGarbage).source(); }, 0,
        Expected{CarvedType::mp4, 11'024, Confidence::intact}},
    {"AtAnOffsetAfterGarbage",
        [] { return BoxLayout(4096).ftyp("isom").box(1000, "moov").box(10000, "mdat").raw(kGarbage).source(); },
        4096, Expected{CarvedType::mp4, 11'024, Confidence::intact}},
    // An unfinished recording: nothing proves the file reaches the source's end.
    {"MdatSizeZeroRunsToSourceEndAsPartial",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(0, "mdat", 10000).raw(kGarbage).source(); }, 0,
        Expected{CarvedType::mp4, 11'040, Confidence::partial}},
    {"FreeSizeZeroAfterContentIsPartial",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(0, "free", 500).source(); }, 0,
        Expected{CarvedType::mp4, 1'524, Confidence::partial}},
    {"MdatPastSourceEnd",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(10000, "mdat").source(24 + 1000 + 5000); }, 0,
        Expected{CarvedType::mp4, 6'024, Confidence::partial}},
    {"FtypThenOnlyFree", [] { return BoxLayout().ftyp("isom").box(500, "free").raw(kGarbage).source(); }, 0,
        std::nullopt},
    {"Cr3CappedAt150MiB",
        [] { return BoxLayout().ftyp("crx ").box(1000, "moov").box(200 * kMiB, "mdat").source(); }, 0,
        Expected{CarvedType::cr3, 157'286'400, Confidence::partial}},
    {"Cr3UnderTheCap", [] { return BoxLayout().ftyp("crx ").box(1000, "moov").box(4000, "mdat").source(); }, 0,
        Expected{CarvedType::cr3, 5'024, Confidence::intact}},
    {"QuickTimeBrand", [] { return BoxLayout().ftyp("qt  ").box(8, "wide").box(100, "mdat").source(); }, 0,
        Expected{CarvedType::mov, 132, Confidence::intact}},
    {"HeifBrand", [] { return BoxLayout().ftyp("mif1").box(300, "meta").box(100, "mdat").source(); }, 0,
        Expected{CarvedType::heic, 424, Confidence::intact}},
    {"FirstBoxMoov", [] { return BoxLayout().box(1000, "moov").box(100, "mdat").raw(kGarbage).source(); }, 0,
        Expected{CarvedType::mov, 1'100, Confidence::intact}},
    {"FirstBoxWide", [] { return BoxLayout().box(8, "wide").box(100, "mdat").raw(kGarbage).source(); }, 0,
        Expected{CarvedType::mov, 108, Confidence::intact}},
    {"FirstBoxPnot", [] { return BoxLayout().box(20, "pnot").box(1000, "moov").raw(kGarbage).source(); }, 0,
        Expected{CarvedType::mov, 1'020, Confidence::intact}},
    {"FirstBoxMdatIsNoFile", [] { return BoxLayout().box(1000, "mdat").box(100, "moov").source(); }, 0,
        std::nullopt},
    {"SecondFtypStartsTheNextFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").ftyp("isom").box(100, "mdat").source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"StypAfterFirstBoxEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(16, "styp").source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"UnknownTypeEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(100, "abcd").box(100, "mdat").source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"UnprintableTypeEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(100, "md\x01t").source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"SizeFieldBelowHeaderEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(4, "mdat", 100).source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"LargeSizeBelowHeaderEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").largeBox(8, "mdat", 100).source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"LargeSizeAboveSignedRangeEndsFile",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").largeBox(1ull << 63, "mdat", 100).source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}},
    {"LargeSizeWalked",
        [] { return BoxLayout().ftyp("isom").largeBox(5016, "mdat", 5016).box(800, "moov").raw(kGarbage).source(); },
        0, Expected{CarvedType::mp4, 5'840, Confidence::intact}},
    // The sum with the box's position overflows: the box runs past the source.
    {"LargeSizeNearSignedMaximumIsPartial",
        [] { return BoxLayout().ftyp("isom").largeBox(INT64_MAX, "mdat", 100).source(); }, 0,
        Expected{CarvedType::mp4, 124, Confidence::partial}},
    {"SizeFieldBelowHeaderAtStart", [] { return BoxLayout().box(4, "ftyp", 100).source(); }, 0, std::nullopt},
    {"LargeSizeBelowHeaderAtStart", [] { return BoxLayout().largeBox(8, "moov", 100).source(); }, 0, std::nullopt},
    {"LargeSizeAboveSignedRangeAtStart", [] { return BoxLayout().largeBox(1ull << 63, "moov", 100).source(); },
        0, std::nullopt},
    {"FtypWithoutBrand", [] { return BoxLayout().box(24, "ftyp", 10).source(); }, 0, std::nullopt},
    // The walk reads no header at or past offset + maxLength but keeps the box that starts before it.
    {"BoxCrossingMaxLengthKeptWhole",
        [] { return BoxLayout().ftyp("isom").box(1000, "moov").box(10000, "mdat").source(); }, 0,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}, 100},
    {"MaximumMaxLengthDoesNotOverflow",
        [] { return BoxLayout(512).ftyp("isom").box(1000, "moov").source(); }, 512,
        Expected{CarvedType::mp4, 1'024, Confidence::intact}, INT64_MAX},
};

// In the rows, a second ftyp, a styp, an unknown or unprintable type, or a size below its header
// (8 for a plain header, 16 for a large one) each end the file at 1024 after ftyp and moov; a
// 64-bit size of 2^63 does too, while INT64_MAX at 24 overflows the end and gives a partial 124.
// The same bad sizes on the first box give nothing.
class BMFFCarveTest : public ::testing::TestWithParam<CarveCase> {};

// Compares the whole candidate, with the offset and a false thumbnail flag, so a wrong value in
// any field fails.
TEST_P(BMFFCarveTest, WalksTopLevelBoxes)
{
    const CarveCase& c = GetParam();
    auto source = c.source();
    auto candidate = BMFFCarver(c.maxLength).carve(*source, c.offset);
    // ASSERT stops the test when only one side has a candidate, so the dereference below runs only
    // when both do.
    ASSERT_EQ(candidate.has_value(), c.expected.has_value());
    if (!c.expected)
        return;
    EXPECT_EQ(*candidate, (CarvedCandidate{c.offset, c.expected->length, c.expected->type, c.expected->confidence, false}));
}

// Each instance is named after its case, so a failure reads as its layout.
INSTANTIATE_TEST_SUITE_P(Layouts, BMFFCarveTest, ::testing::ValuesIn(kCarveCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BMFFCarverTest, MajorBrandDecidesTheType)
{
    // Brands match on all four characters exactly: "crx" and "qt " are one short of "crx " and "qt
    // " and fall back to mp4, as "avif" and "isom" do.
    const std::pair<std::string_view, CarvedType> rows[] = {
        {"crx ", CarvedType::cr3}, {"qt  ", CarvedType::mov}, {"heic", CarvedType::heic},
        {"heix", CarvedType::heic}, {"heim", CarvedType::heic}, {"heis", CarvedType::heic},
        {"hevc", CarvedType::heic}, {"hevx", CarvedType::heic}, {"mif1", CarvedType::heic},
        {"msf1", CarvedType::heic}, {"heif", CarvedType::heic}, {"isom", CarvedType::mp4},
        {"crx", CarvedType::mp4}, {"qt ", CarvedType::mp4}, {"avif", CarvedType::mp4},
    };
    for (const auto& [brand, type] : rows)
        EXPECT_EQ(BMFFCarver::brandToType(brand), type) << brand;
}

TEST(BMFFCarverTest, MatchesTypicalFirstBoxesOnly)
{
    auto header = [](std::string_view type) {
        // A size of 0xFFFFFFFF shows that matches judges the type alone, not whether the size is
        // plausible.
        Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF};
        appendText(bytes, type);
        return bytes;
    };
    BMFFCarver carver;
    EXPECT_EQ(carver.headerLength(), 8);
    for (std::string_view type : {"ftyp", "moov", "wide", "pnot"})
        EXPECT_TRUE(carver.matches(header(type))) << type;
    // mdat, free and styp cannot open a file, and the type check is case-sensitive.
    for (std::string_view type : {"mdat", "free", "styp", "FTYP"})
        EXPECT_FALSE(carver.matches(header(type))) << type;
    Bytes shortHeader = header("ftyp");
    // Seven bytes, one short of headerLength, must not match.
    shortHeader.pop_back();
    EXPECT_FALSE(carver.matches(shortHeader));
    EXPECT_FALSE(carver.matches({}));
}

TEST(BMFFCarverTest, ReaderFailuresPropagate)
{
    struct FailingReader : ByteReader {
        std::int64_t size() const override { return 1 << 20; }
        // Every read throws, so the carve must pass the error on rather than return a candidate or
        // nullopt.
        Bytes read(std::int64_t at, std::int64_t) override { throw ByteReaderError::readFailed(at, 5); }
    } reader;
    EXPECT_THROW(BMFFCarver().carve(reader, 0), ByteReaderError);
}

// Real files made by the encoders the recovered files come from: each must come back whole, with the
// garbage around it left out, and cut copies must come back partial.
class BMFFRealFileTest : public ::testing::Test {
protected:
    // Runs once for the suite: the samples are encoded into one temporary folder and shared by
    // every test in it.
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<test::TempDir>("bmff-carver");
        s_samples = encodeSamples(s_folder->path());
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static void expectCarvedWhole(const std::filesystem::path& path, CarvedType type)
    {
        SCOPED_TRACE(path.string());
        Bytes file = test::readFile(path);
        // More than 64 bytes, so the copy cut by 40 below still holds more than 24 bytes.
        ASSERT_GT(file.size(), 64u);
        const std::int64_t fileSize = static_cast<std::int64_t>(file.size());

        test::DiskImageBuilder image;
        // The file sits at 1536 with 3000 more bytes after it, so an intact length equal to the
        // file's size shows the walk stopped at the file's own end.
        image.place(1536, file);
        image.resize(image.size() + 3000);
        EXPECT_EQ(BMFFCarver().carve(*image.reader(), 1536), (CarvedCandidate{1536, fileSize, type, Confidence::intact, false}));

        // The copy without its last 40 bytes must still be found, as partial, with its length
        // reaching exactly the cut end.
        DataByteReader cut(test::truncated(file, file.size() - 40));
        auto candidate = BMFFCarver().carve(cut, 0);
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->type, type);
        EXPECT_EQ(candidate->confidence, Confidence::partial);
        EXPECT_EQ(candidate->length, fileSize - 40);
    }

    static inline std::unique_ptr<test::TempDir> s_folder;
    static inline EncodedSamples s_samples;
};

TEST_F(BMFFRealFileTest, EncodedMoviesAndStills)
{
    if (s_samples.mp4.empty() || s_samples.mov.empty() || s_samples.fragmentedMp4.empty())
        GTEST_SKIP() << "ffmpeg not available";
    expectCarvedWhole(s_samples.mp4, CarvedType::mp4);
    expectCarvedWhole(s_samples.mov, CarvedType::mov);
    expectCarvedWhole(s_samples.fragmentedMp4, CarvedType::mp4);
    // heic is checked last, so a missing heif-enc skips only it, after the three movies above were
    // checked.
    if (s_samples.heic.empty())
        GTEST_SKIP() << "heif-enc not available";
    expectCarvedWhole(s_samples.heic, CarvedType::heic);
}

struct FixtureCase {
    const char* name;
    const char* file;
    CarvedType type;
    Confidence confidence;
    std::int64_t length; // -1: the whole file
};

// The stripped camera samples keep their real box layout; one declares an "mdat" far past its cut end.
const FixtureCase kFixtureCases[] = {
    {"CanonCr3", "exiftool_CanonRaw.cr3", CarvedType::cr3, Confidence::intact, -1},
    {"CanonR6PrunedCr3", "exiv2_Canon-R6-pruned.CR3", CarvedType::cr3, Confidence::intact, -1},
    {"CanonR6Cr3CutInsideMdat", "nomexif_canon-r6.cr3", CarvedType::cr3, Confidence::partial, -1},
    {"PhoneHeic", "exiv2_IMG_3578.heic", CarvedType::heic, Confidence::intact, -1},
    {"CameraHeif", "exiv2_Canon.HIF", CarvedType::heic, Confidence::intact, -1},
    {"TinyHeif", "exiftool_QuickTime.heic", CarvedType::heic, Confidence::intact, -1},
    {"MovStartingWithMoov", "exiftool_QuickTime.mov", CarvedType::mov, Confidence::intact, -1},
    {"PhoneMov", "mei_with-gps.mov", CarvedType::mov, Confidence::intact, -1},
    {"Mp4", "mei_Issue_515__java_.mp4", CarvedType::mp4, Confidence::intact, -1},
    {"Mp4WithMdatFirst", "nomexif_meta.mp4", CarvedType::mp4, Confidence::intact, -1},
};

class BMFFFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(BMFFFixtureTest, CarvesRealSample)
{
    const FixtureCase& c = GetParam();
    // Samples are optional; an absent one skips its row rather than failing.
    auto path = test::mediaFixture(c.file);
    if (!path)
        GTEST_SKIP() << "sample " << c.file << " is absent";
    FileByteReader reader(path->string());
    // A sample whose first eight bytes the carver would not match at offset 0 fails here, before
    // the carve is compared.
    ASSERT_TRUE(BMFFCarver().matches(reader.read(0, 8)));
    // -1 resolves to the sample's size, so intact rows prove the walk reaches the file's end and
    // the partial Cr3 row proves its length is clipped to it.
    std::int64_t length = c.length >= 0 ? c.length : reader.size();
    EXPECT_EQ(BMFFCarver().carve(reader, 0), (CarvedCandidate{0, length, c.type, c.confidence, false}));
}

INSTANTIATE_TEST_SUITE_P(Samples, BMFFFixtureTest, ::testing::ValuesIn(kFixtureCases),
    [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace bmff_carver_tests
