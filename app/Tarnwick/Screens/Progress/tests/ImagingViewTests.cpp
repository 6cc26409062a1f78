/*
 * Widget tests for the screen that copies a failing card to an image file before it is scanned. A
 * BadBlockCard serves random bytes from memory and throws a read error for any read that overlaps
 * one of its bad ranges. It can also stop one read at a chosen offset until the test releases it.
 * The model is started on such a card through test access, and the view's labels, spoken count and
 * pixels are read while the copy runs. One test follows the copy through to the scan of the image,
 * and the other cancels it midway with Escape.
 */
#include "TarnwickProgressScreens/ImagingView.hpp"

#include "ScreenTestSupport.hpp"
#include "TarnwickProgressScreens/ScanView.hpp"

#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Palette.hpp"

#include <QPushButton>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace imaging_view_tests {

using namespace tarnwick;

namespace {

using Stage = AppModel::Stage;
using test::labelText;
using test::spoken;
using test::waitFor;

constexpr std::int64_t kMiB = 1024 * 1024;

/// A card whose reads fail wherever they touch a bad range, and that can hold one read until released.
class BadBlockCard final : public ByteReader {
public:
    BadBlockCard(Bytes data, std::vector<std::pair<std::int64_t, std::int64_t>> badRanges,
                 std::optional<std::int64_t> holdAt = std::nullopt)
        : m_data(std::move(data)), m_badRanges(std::move(badRanges)), m_holdAt(holdAt)
    {
    }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }

    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // The buffer is cut to the bytes left on the card, and to zero past its end, so a read
        // near the end returns a short result.
        Bytes out(static_cast<std::size_t>(std::clamp<std::int64_t>(size() - at, 0, length)));
        readInto(at, out);
        return out;
    }

    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        // Only a read that starts exactly at m_holdAt stops here. It flags that it is held, wakes
        // waitUntilHeld, and then waits until release sets m_released.
        if (m_holdAt == at) {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        const auto length = static_cast<std::int64_t>(out.size());
        // Ranges are half-open, and a read fails when it overlaps any of them at all: a read of
        // [0, 4096) just misses a range starting at 4096, while [4000, 4100) hits it.
        for (auto [start, end] : m_badRanges) {
            if (start < at + length && at < end)
                throw ByteReaderError::readFailed(at, EIO);
        }
        const std::int64_t count = std::clamp<std::int64_t>(size() - at, 0, length);
        std::memcpy(out.data(), m_data.data() + at, static_cast<std::size_t>(count));
        return count;
    }

    // Blocks the test thread until the held read has arrived, so whatever follows happens while
    // the copy is stopped at that offset.
    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held; });
    }
    // Lets the held read go on; m_released stays set, so any later read at that offset passes
    // straight through.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    Bytes m_data;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_badRanges;
    std::optional<std::int64_t> m_holdAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

DiskInfo card()
{
    DiskInfo disk;
    disk.bsdName = "sdz";
    disk.mediaName = "EOS_DIGITAL";
    disk.sizeBytes = 12 * kMiB;
    disk.isRemovable = true;
    return disk;
}

class ImagingViewTest : public test::ScreenTest {
protected:
    /// Whether the unreadable-sector count is drawn in the danger colour.
    static bool countInDanger(QWidget& view)
    {
        QWidget* count = view.findChild<QWidget*>(QStringLiteral("badSectors"));
        EXPECT_TRUE(count->isVisibleTo(&view));
        const QImage image = count->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (uitest::colorsClose(image.pixelColor(x, y), Palette::danger(), 24))
                    return true;
            }
        }
        return false;
    }
};

TEST_F(ImagingViewTest, UnreadableSectorsAreCountedAndTheCopyIsScannedNext)
{
    const std::int64_t size = 12 * kMiB;
    // Three bad ranges of 512 bytes each, one near the start and two past 8 MiB; the test expects
    // them counted as 3 unreadable sectors.
    const std::vector<std::pair<std::int64_t, std::int64_t>> bad {
        {4096, 4096 + 512}, {8 * kMiB + 1024, 8 * kMiB + 1536}, {8 * kMiB + 8192, 8 * kMiB + 8704}};
    auto model = makeModel();
    ImagingView view(*model);
    present(view);
    // What the screen showed at each step of the copy, in order.
    std::vector<std::pair<QString, bool>> shown;
    QObject::connect(model.get(), &AppModel::imagingChanged, &view, [&] {
        if (!model->imaging())
            return;
        shown.emplace_back(spoken(view, "badSectors"), countInDanger(view));
        // Grabs a screenshot when the count turns from normal to danger between two consecutive
        // entries. With a single entry it compares that entry with itself, so a first entry
        // already in danger takes no grab.
        if (shown.back().second && !shown[shown.size() > 1 ? shown.size() - 2 : 0].second)
            test::grab(view, "imaging-errors");
    });

    const std::filesystem::path imageFile = m_folder.path() / "card.img";
    AppModelTestAccess::beginImaging(*model, std::make_shared<BadBlockCard>(test::randomBytes(size, 5), bad), card(),
                                     imageFile);
    EXPECT_EQ(model->stage(), Stage::imaging);
    EXPECT_EQ(labelText(view, "byteLine"), "0 bytes of " + Fmt::bytes(size) + " copied");
    EXPECT_EQ(labelText(view, "rateLine"), "— · working out time left");
    EXPECT_EQ(spoken(view, "badSectors"), "0 Unreadable sectors");
    EXPECT_FALSE(countInDanger(view));
    EXPECT_EQ(ImagingView::fraction(*model), 0.0);
    test::grab(view, "imaging-start");

    // Once the copy ends the model moves on to scanning. Every recorded count above zero must have
    // been drawn in the danger colour, and zero never.
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::scanning; }));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::make_pair(QStringLiteral("3 Unreadable sectors"), true));
    for (const auto& [count, danger] : shown)
        EXPECT_EQ(danger, count != "0 Unreadable sectors") << count.toStdString();

    // The scan of the copy starts its read errors at the copy's unreadable sectors.
    ScanView scan(*model);
    present(scan);
    ASSERT_TRUE(model->source());
    // The source is now the image file just written, not the card.
    EXPECT_EQ(std::get<DiskImageSource>(*model->source()).url, imageFile);
    EXPECT_EQ(spoken(scan, "tally.readErrors"), "3 Read errors");
    ASSERT_TRUE(waitFor([&] { return !model->isScanRunning(); }));
    // The scan of the copy must still report 3 read errors once it has finished.
    EXPECT_EQ(spoken(scan, "tally.readErrors"), "3 Read errors");
}

TEST_F(ImagingViewTest, EscapeCancelsTheCopyAndReturnsToTheSourceScreen)
{
    const std::int64_t size = 12 * kMiB;
    auto cardReader = std::make_shared<BadBlockCard>(test::randomBytes(size, 6),
        std::vector<std::pair<std::int64_t, std::int64_t>> {{512, 1024}}, 8 * kMiB);
    auto model = makeModel();
    ImagingView view(*model);
    present(view, {640, 560});
    AppModelTestAccess::beginImaging(*model, cardReader, card(), m_folder.path() / "cancelled.img");
    cardReader->waitUntilHeld();
    test::grab(view, "imaging-narrow");

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_FALSE(model->imaging());
    // Releasing after the checks lets the stopped copy's held read return, so its thread can
    // finish.
    cardReader->release();
}

}

}  // namespace imaging_view_tests
