/*
 * Builds the fixtures behind the results screen tests. It writes a synthetic card image of JPEGs
 * with little-endian EXIF blocks, and sets up an app model on a temporary folder with its cache
 * location redirected and a clock that moves a second per read. A reader that blocks large reads
 * keeps a scan running on purpose. SetUp and TearDown save and restore the cache variable, and
 * TearDown releases any held reader before destroying the model. sharedCard writes its image once
 * per process under std::call_once, and every test reads it from then on.
 */
#include "ResultsTestSupport.hpp"

#include "TestSupport/Fixtures.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace tarnwick::test {

namespace {

// Writes the low byte first, so 42 is written as 2A 00, matching the "II" little-endian header.
void put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

// Adds a terminating zero, which the size fields in exifTiff count as part of the text.
void putText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// A little-endian TIFF: IFD0 with the model and the EXIF pointer, the EXIF directory with the capture time.
Bytes exifTiff(const std::string& taken, const std::string& model)
{
    // Worked layout with both fields set: ifd0Entries is 2, so exifIfd = 8 + 2 + 24 + 4 = 38 and
    // data = 38 + 18 = 56. A 12-character model takes 13 bytes, so the time text starts at 69.
    const auto modelSize = static_cast<std::uint32_t>(model.size() + 1);
    const auto takenSize = static_cast<std::uint32_t>(taken.size() + 1);
    const std::uint32_t ifd0Entries = (model.empty() ? 0 : 1) + (taken.empty() ? 0 : 1);
    // The 8-byte header (byte order, 42 and this offset) is followed directly by the first
    // directory.
    const std::uint32_t ifd0 = 8;
    const std::uint32_t exifIfd = ifd0 + 2 + 12 * ifd0Entries + 4;
    const std::uint32_t data = exifIfd + (taken.empty() ? 0 : 2 + 12 + 4);
    Bytes tiff{'I', 'I'};
    put16(tiff, 42);
    put32(tiff, ifd0);
    put16(tiff, static_cast<std::uint16_t>(ifd0Entries));
    if (!model.empty()) {
        put16(tiff, 0x0110);
        put16(tiff, 2);
        put32(tiff, modelSize);
        put32(tiff, data);
    }
    if (!taken.empty()) {
        put16(tiff, 0x8769);
        put16(tiff, 4);
        put32(tiff, 1);
        put32(tiff, exifIfd);
    }
    // A zero next-directory offset ends the chain after the first directory.
    put32(tiff, 0);
    if (!taken.empty()) {
        put16(tiff, 1);
        put16(tiff, 0x9003);
        put16(tiff, 2);
        put32(tiff, takenSize);
        put32(tiff, data + (model.empty() ? 0 : modelSize));
        put32(tiff, 0);
    }
    if (!model.empty())
        putText(tiff, model);
    if (!taken.empty())
        putText(tiff, taken);
    return tiff;
}

}

Bytes photoWithExif(int width, int height, std::uint64_t seed, const std::string& taken, const std::string& model)
{
    Bytes jpeg = encodeJpeg(width, height, seed);
    if (taken.empty() && model.empty())
        return jpeg;
    const Bytes tiff = exifTiff(taken, model);
    Bytes segment{0xFF, 0xE1};
    // The big-endian segment length counts its own two bytes and the six-byte "Exif" tag as well
    // as the TIFF.
    const std::size_t length = 2 + 6 + tiff.size();
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length & 0xFF));
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'})
        segment.push_back(static_cast<std::uint8_t>(c));
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // Inserting at offset 2 puts the APP1 segment right after the start-of-image marker.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

const std::filesystem::path& sharedCard()
{
    static TempDir folder("tarnwick-results-card");
    static const std::filesystem::path path = folder.file("card.img");
    static std::once_flag written;
    // Written only once, even when tests run on several threads, so every test that asks for the
    // card gets the same bytes.
    std::call_once(written, [] {
        DiskImageBuilder image(65'536);
        std::uint64_t seed = 1;
        auto add = [&](int count, const std::string& day, const std::string& model, int firstHour) {
            for (int i = 0; i < count; ++i) {
                const int hour = firstHour + i;
                const std::string taken =
                    day.empty() ? day : day + (hour < 10 ? " 0" : " ") + std::to_string(hour) + ":05:00";
                image.append(photoWithExif(480, 360, seed++, taken, model), 4096, 4096);
            }
        };
        add(9, "2024:06:03", "Canon EOS R5", 8);
        add(4, "2024:06:01", "NIKON D850", 9);
        // A copy of the first NIKON photo.
        image.append(photoWithExif(480, 360, 10, "2024:06:01 09:05:00", "NIKON D850"), 4096, 4096);
        add(4, "2023:12:24", "Canon EOS R5", 10);
        add(6, "", "", 0);
        for (std::uint64_t i = 0; i < CardPlan::kPartial; ++i) {
            const Bytes whole = photoWithExif(480, 360, 100 + i, "2024:06:03 20:0" + std::to_string(i) + ":00", "Canon EOS R5");
            // Each partial photo keeps two thirds of its bytes, so its end is missing.
            image.append(truncated(whole, whole.size() * 2 / 3), 4096, 4096);
        }
        image.resize(image.size() + 65'536);
        image.writeTo(path);
    });
    return path;
}

void ResultsTest::SetUp()
{
    m_hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    m_oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(m_folder.file("cache").string()));
    m_settings = std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
    AppModel::Dependencies dependencies;
    dependencies.settings = m_settings;
    dependencies.databasePath = m_folder.file("Scans.sqlite");
    dependencies.quickLookPresenter = m_quickLook;
    // Each reading of the clock is a second later, so that every progress report of a scan gets through.
    dependencies.clock = [ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks));
    };
    m_model = std::make_unique<AppModel>(std::move(dependencies));
    m_model->setShowJustFound(false);
}

Bytes HeldReader::read(std::int64_t at, std::int64_t length)
{
    // Small reads are the fingerprint's samples, which never wait.
    if (at >= m_holdAt && length > 65'536) {
        std::unique_lock guard(m_lock);
        m_released.wait(guard, [this] { return m_open; });
    }
    if (at < 0 || at >= size() || length <= 0)
        return {};
    const auto end = static_cast<std::size_t>(std::min(size(), at + length));
    return Bytes(m_bytes.begin() + at, m_bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

void HeldReader::release()
{
    std::lock_guard guard(m_lock);
    m_open = true;
    m_released.notify_all();
}

std::shared_ptr<HeldReader> ResultsTest::startHeldScan(std::int64_t holdAt, Bytes bytes)
{
    m_held = std::make_shared<HeldReader>(bytes.empty() ? readFile(sharedCard()) : std::move(bytes), holdAt);
    AppModelTestAccess::beginScan(*m_model, m_held,
                                  DiskImageSource{QUuid::createUuid(), sharedCard(), m_held->size()});
    return m_held;
}

void ResultsTest::TearDown()
{
    // Releasing first lets a scan worker blocked in read() return before the model is destroyed.
    if (m_held)
        m_held->release();
    m_model.reset();
    if (m_hadCache)
        qputenv("XDG_CACHE_HOME", m_oldCache);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void ResultsTest::scan(const std::filesystem::path& image, bool expectDuplicates)
{
    m_model->startScan(image);
    // Reaching the results stage does not mean the worker has finished, so that is awaited
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_model->stage() == AppModel::Stage::results; }, 60'000));
    AppModelTestAccess::waitUntilScanWorkerEnds(*m_model);
    if (!expectDuplicates)
        return;
    // Duplicate marking runs after the scan; its one change arrives on the GUI thread.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return std::any_of(m_model->items().begin(), m_model->items().end(),
                           [](const CarvedItem& item) { return item.isDuplicate; });
    }, 60'000));
}

std::unique_ptr<ResultsView> ResultsTest::makeView(QSize size)
{
    auto view = std::make_unique<ResultsView>(*m_model);
    view->resize(size);
    view->show();
    // Lets pending events run so that visibility and layout are settled before the caller asserts
    // on them.
    QCoreApplication::processEvents();
    return view;
}

}
