#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"
#include "CarveKit/Scanner.hpp"

#include "CarverTestHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

// Builds a card image: files at 4 KiB boundaries with zeros between them, as a camera leaves them.
class CardImage {
public:
    /// Places `file` at the next 4 KiB boundary; `length` and `confidence` are what the scan should report.
    void plant(std::string name, const Bytes& file, CarvedType type, std::int64_t length = -1,
               Confidence confidence = Confidence::intact)
    {
        std::int64_t at = nextBoundary();
        m_bytes.resize(static_cast<std::size_t>(at), 0);
        m_bytes.insert(m_bytes.end(), file.begin(), file.end());
        m_planted.push_back({std::move(name), {at, length >= 0 ? length : std::int64_t(file.size()), type, confidence, false}});
    }
    /// Ends the image `cut` bytes into `file`, so that the file is left unfinished.
    void plantCut(std::string name, const Bytes& file, std::size_t cut, CarvedType type)
    {
        plant(std::move(name), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), type,
              static_cast<std::int64_t>(cut), Confidence::partial);
    }
    /// Places a file whose structure reaches past the image's end: it should come back partial, up to that end.
    void plantRunningToEnd(std::string name, const Bytes& file, CarvedType type)
    {
        plant(std::move(name), file, type, 0, Confidence::partial);
        m_runningToEnd.push_back(m_planted.size() - 1);
    }

    const Bytes& finish()
    {
        for (std::size_t index : m_runningToEnd)
            m_planted[index].expected.length = static_cast<std::int64_t>(m_bytes.size()) - m_planted[index].expected.offset;
        return m_bytes;
    }
    const std::vector<Planted>& planted() const { return m_planted; }

private:
    std::int64_t nextBoundary() const { return (static_cast<std::int64_t>(m_bytes.size()) / 4096 + 1) * 4096; }

    Bytes m_bytes;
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
    auto folder = scratchFolder("mixed-image-scan");
    EncodedSamples samples = encodeSamples(folder);
    if (samples.mp4.empty() || samples.mov.empty() || samples.png.empty() || samples.heic.empty()) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "ffmpeg, ImageMagick or heif-enc not available";
    }

    CardImage image;
    image.plant("mp4", readWholeFile(samples.mp4), CarvedType::mp4);
    // Everything after an unfinished recording lies inside it; the scan must still find each file.
    image.plantRunningToEnd("unfinished recording", unfinishedRecording(), CarvedType::mp4);
    image.plant("mov", readWholeFile(samples.mov), CarvedType::mov);
    image.plant("heic", readWholeFile(samples.heic), CarvedType::heic);
    image.plant("png", readWholeFile(samples.png), CarvedType::png);
    image.plant("fragmented mp4", readWholeFile(samples.fragmentedMp4), CarvedType::mp4);
    if (auto cr3 = fixturePath("exiftool_CanonRaw.cr3"); std::filesystem::exists(cr3))
        image.plant("cr3", readWholeFile(cr3), CarvedType::cr3);
    // The sample's declared sensor data ends 22 bytes before the file does.
    if (auto raf = fixturePath("exiftool_FujiFilm.raf"); std::filesystem::exists(raf))
        image.plant("raf", readWholeFile(raf), CarvedType::raf, 38'430);
    // A stripped sample whose "mdat" is declared far longer than what is left of it.
    if (auto cr3 = fixturePath("nomexif_canon-r6.cr3"); std::filesystem::exists(cr3))
        image.plantRunningToEnd("cut cr3", readWholeFile(cr3), CarvedType::cr3);
    Bytes png = readWholeFile(samples.png);
    image.plantCut("png cut by the end", png, png.size() / 2, CarvedType::png);
    const Bytes& bytes = image.finish();

    auto path = folder / "card.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    FileByteReader reader(path.string());
    Scanner scanner(DefaultCarvers::make());
    std::vector<CarvedCandidate> finds = scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
    std::filesystem::remove_all(folder);

    for (const Planted& planted : image.planted()) {
        auto found = std::find_if(finds.begin(), finds.end(),
            [&](const CarvedCandidate& find) { return find.offset == planted.expected.offset; });
        ASSERT_NE(found, finds.end()) << planted.name << " at " << planted.expected.offset;
        EXPECT_EQ(*found, planted.expected) << planted.name;
    }
}

}
