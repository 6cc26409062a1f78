#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"
#include "CarveKit/Scanner.hpp"

#include "CarverTestHelpers.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace default_carvers_scan_tests {

using namespace tarnwick;
using namespace tarnwick::testing_helpers;

namespace {

TEST(DefaultCarversTest, MediaCarversSecondThirdAndLast)
{
    CarverList carvers = DefaultCarvers::make();
    ASSERT_GE(carvers.size(), 4u);
    auto* bmff = dynamic_cast<BMFFCarver*>(carvers[1].get());
    auto* png = dynamic_cast<PNGCarver*>(carvers[2].get());
    auto* raf = dynamic_cast<RAFCarver*>(carvers.back().get());
    ASSERT_TRUE(bmff && png && raf);
    EXPECT_EQ(bmff->maxLength(), 68'719'476'736);
    EXPECT_EQ(png->maxLength(), 536'870'912);
    EXPECT_EQ(raf->maxLength(), 536'870'912);
}

struct Planted {
    std::string name;
    CarvedCandidate expected;
};

// A card image with files at 4 KiB boundaries and zeros between them, and what the scan should report.
class CardImage {
public:
    /// Places `file` after the last one; `length` and `confidence` are what the scan should report.
    void plant(std::string name, const Bytes& file, CarvedType type, std::int64_t length = -1,
               Confidence confidence = Confidence::intact)
    {
        std::int64_t at = m_image.append(file, 4096, 512);
        m_planted.push_back({std::move(name), {at, length >= 0 ? length : std::int64_t(file.size()), type, confidence, false}});
    }
    /// Places the first `keep` bytes of `file` last, so that the image ends inside it.
    void plantCut(std::string name, const Bytes& file, std::size_t keep, CarvedType type)
    {
        plant(std::move(name), test::truncated(file, keep), type, static_cast<std::int64_t>(keep), Confidence::partial);
    }
    /// Places a file whose structure reaches past the image's end: it should come back partial, up to where
    /// the next file begins, or the image's end.
    void plantRunningToEnd(std::string name, const Bytes& file, CarvedType type)
    {
        plant(std::move(name), file, type, 0, Confidence::partial);
        m_runningToEnd.push_back(m_planted.size() - 1);
    }

    /// The finished image; call after the last file is planted.
    const test::DiskImageBuilder& finish()
    {
        for (std::size_t index : m_runningToEnd) {
            std::int64_t end = index + 1 < m_planted.size() ? m_planted[index + 1].expected.offset : m_image.size();
            m_planted[index].expected.length = end - m_planted[index].expected.offset;
        }
        return m_image;
    }
    const std::vector<Planted>& planted() const { return m_planted; }

private:
    test::DiskImageBuilder m_image;
    std::vector<Planted> m_planted;
    std::vector<std::size_t> m_runningToEnd;
};

// A recording whose camera lost power: "ftyp", then an "mdat" whose size was never written.
Bytes unfinishedRecording()
{
    Bytes bytes;
    appendU32(bytes, 24);
    appendText(bytes, "ftypisom");
    appendU32(bytes, 0x200);
    appendText(bytes, "isommp41");
    appendU32(bytes, 0);
    appendText(bytes, "mdat");
    bytes.resize(bytes.size() + 20'000, 0x11);
    return bytes;
}

TEST(MixedImageScanTest, FindsEachFileAtItsOffsetWithTypeAndConfidence)
{
    test::TempDir folder("mixed-image-scan");
    EncodedSamples samples = encodeSamples(folder.path());
    if (samples.mp4.empty() || samples.mov.empty() || samples.png.empty() || samples.heic.empty())
        GTEST_SKIP() << "ffmpeg, ImageMagick or heif-enc not available";

    CardImage image;
    image.plant("mp4", test::readFile(samples.mp4), CarvedType::mp4);
    // Everything after an unfinished recording lies inside it; the scan must still find each file.
    image.plantRunningToEnd("unfinished recording", unfinishedRecording(), CarvedType::mp4);
    image.plant("mov", test::readFile(samples.mov), CarvedType::mov);
    image.plant("heic", test::readFile(samples.heic), CarvedType::heic);
    image.plant("png", test::readFile(samples.png), CarvedType::png);
    image.plant("fragmented mp4", test::readFile(samples.fragmentedMp4), CarvedType::mp4);
    if (auto cr3 = test::readMediaFixture("exiftool_CanonRaw.cr3"))
        image.plant("cr3", *cr3, CarvedType::cr3);
    // The sample's declared sensor data ends 22 bytes before the file does.
    if (auto raf = test::readMediaFixture("exiftool_FujiFilm.raf"))
        image.plant("raf", *raf, CarvedType::raf, 38'430);
    // A stripped sample whose "mdat" is declared far longer than what is left of it.
    if (auto cr3 = test::readMediaFixture("nomexif_canon-r6.cr3"))
        image.plantRunningToEnd("cut cr3", *cr3, CarvedType::cr3);
    Bytes png = test::readFile(samples.png);
    image.plantCut("png cut by the end", png, png.size() / 2, CarvedType::png);

    auto path = folder.file("card.img");
    image.finish().writeTo(path);
    FileByteReader reader(path.string());
    Scanner scanner(DefaultCarvers::make());
    std::vector<CarvedCandidate> finds = scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });

    for (const Planted& planted : image.planted()) {
        auto found = std::find_if(finds.begin(), finds.end(),
            [&](const CarvedCandidate& find) { return find.offset == planted.expected.offset; });
        ASSERT_NE(found, finds.end()) << planted.name << " at " << planted.expected.offset;
        EXPECT_EQ(*found, planted.expected) << planted.name;
    }
}

}

}  // namespace default_carvers_scan_tests
