#include "VideoPlayback/CarvedVideoLoader.hpp"
#include "VideoPlayback/CarvedVideoView.hpp"

#include "AppModel/AppModel.hpp"
#include "Settings/Settings.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/TempDir.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <QEnterEvent>
#include <QTimer>
#include <QToolButton>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <iterator>

namespace tarnwick::carved_video_view_tests {
namespace {

using test::DiskImageBuilder;
using test::TempDir;

/// Runs ffmpeg to make a two-second clip, red for its first second and blue for its second, with a key frame
/// every half second so a seek lands on the colour of its time.
Bytes makeClip(const std::filesystem::path& path)
{
    std::string command = "ffmpeg -v error -y -f lavfi -i color=c=red:s=160x120:r=10:d=1 "
                          "-f lavfi -i color=c=blue:s=160x120:r=10:d=1 "
                          "-filter_complex concat=n=2:v=1:a=0 -g 5 -pix_fmt yuv420p -c:v libx264 '"
        + path.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

/// Reads of a source that hang until opened, as a card that is also being scanned can.
class GatedReader final : public ByteReader {
public:
    explicit GatedReader(std::shared_ptr<ByteReader> inner) : m_inner(std::move(inner)) { }

    std::int64_t size() const override { return m_inner->size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        lock.unlock();
        return m_inner->read(at, length);
    }

    bool waitForAReader()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_waiting > 0; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::shared_ptr<ByteReader> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

bool isRed(QColor c) { return c.red() > 180 && c.green() < 70 && c.blue() < 70; }
bool isBlue(QColor c) { return c.blue() > 180 && c.red() < 70 && c.green() < 70; }

class CarvedVideoViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mp4 = makeClip(m_folder.file("clip.mp4"));
        m_mov = makeClip(m_folder.file("clip.mov"));
        ASSERT_FALSE(m_mp4.empty());
        ASSERT_FALSE(m_mov.empty());

        DiskImageBuilder image(2 * 1'048'576, test::Filler::random, 7);
        m_mp4Offset = image.place(65'536, m_mp4);
        m_movOffset = image.place(1'048'576, m_mov);
        m_randomOffset = 1'500'000;
        image.writeTo(m_folder.file("card.img"));

        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
        dependencies.databasePath = m_folder.file("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        m_model->setShowJustFound(false);
        m_model->startScan(m_folder.file("card.img"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_model->isScanRunning(); }, 60'000));
    }

    void TearDown() override { m_model.reset(); }

    std::optional<CarvedItem> findAt(std::int64_t offset) const
    {
        for (const auto& item : m_model->items())
            if (item.candidate.offset == offset)
                return item;
        return std::nullopt;
    }

    /// A find record over any range of the scanned card, as a carver could have made it.
    static CarvedItem itemOver(std::int64_t offset, std::int64_t length, CarvedType type)
    {
        CarvedItem item;
        item.candidate = CarvedCandidate{offset, length, type, Confidence::partial};
        return item;
    }

    /// The colour at the middle of the frame shown once the player has shown one.
    static std::optional<QColor> centreOfNextFrame(PlayerView& view)
    {
        QSignalSpy frames(&view, &PlayerView::frameShown);
        if (!QTest::qWaitFor([&] { return frames.count() > 0 || view.isUnplayable(); }, 60'000) || view.isUnplayable())
            return std::nullopt;
        QImage frame = view.currentFrame();
        return frame.pixelColor(frame.width() / 2, frame.height() / 2);
    }

    TempDir m_folder;
    Bytes m_mp4;
    Bytes m_mov;
    std::int64_t m_mp4Offset = 0;
    std::int64_t m_movOffset = 0;
    std::int64_t m_randomOffset = 0;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(CarvedVideoViewTest, PlaysCarvedMp4AndMovFromTheCardAndSeeks)
{
    for (std::int64_t offset : {m_mp4Offset, m_movOffset}) {
        auto item = findAt(offset);
        ASSERT_TRUE(item) << "no find at " << offset;
        ASSERT_TRUE(item->candidate.type == CarvedType::mp4 || item->candidate.type == CarvedType::mov);

        CarvedVideoView view(*m_model, *item);
        view.resize(480, 360);
        view.show();
        ASSERT_NE(view.holder().loader(), nullptr);
        EXPECT_EQ(view.holder().loader()->offset(), offset);
        EXPECT_EQ(view.holder().source().scheme(), "tarnwick-carved");

        // Loaded, the player shows the first frame without starting playback.
        auto first = centreOfNextFrame(view.playerView());
        ASSERT_TRUE(first);
        EXPECT_TRUE(isRed(*first)) << first->name().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !view.holder().isPriming() && view.holder().playbackState() != QMediaPlayer::PlayingState;
        }, 60'000));
        view.holder().play();
        // The picture is letter-boxed: 4:3 in a 480-wide stage keeps its aspect ratio.
        QRect shown = view.playerView().frameRect();
        EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.02);

        auto& player = view.holder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.duration() > 0 && player.isSeekable(); }, 60'000));
        player.pause();
        uitest::saveGrab(view, QStringLiteral("video-%1").arg(offset));
        player.setPosition(player.duration() * 3 / 4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return isBlue(view.playerView().currentFrame().pixelColor(80, 60)); }, 60'000))
            << "no blue frame after seeking to 3/4";
        EXPECT_FALSE(view.playerView().isUnplayable());

        view.hide();
        EXPECT_TRUE(QTest::qWaitFor([&] { return player.playbackState() != QMediaPlayer::PlayingState; }, 60'000));
    }
}

TEST_F(CarvedVideoViewTest, StuckReadsNeverHoldTheGuiThread)
{
    auto item = findAt(m_mp4Offset);
    ASSERT_TRUE(item);
    auto gate = std::make_shared<GatedReader>(m_model->reader());
    // Opens the source in the end whatever happens, so a GUI thread caught in a read cannot hang the test.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        gate->open();
    });
    opener.detach();

    auto holder = std::make_unique<VideoHolder>();
    PlayerView view(holder.get());
    view.resize(320, 240);
    view.show();
    holder->load(*item, gate);
    ASSERT_TRUE(gate->waitForAReader());
    // The player waits for its first bytes; the GUI thread keeps turning meanwhile.
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 60'000));
    EXPECT_FALSE(gate->isOpen());
    // Leaving the video while its reads hang returns at once; the player is stopped on its own thread.
    QPointer<QThread> playerThread = holder->playerThread();
    view.setHolder(nullptr);
    holder.reset();
    EXPECT_FALSE(gate->isOpen());
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playerThread.isNull(); }, 60'000));
}

TEST(PlayerViewTest, PlayGlyphStaysReadableUnderThePointer)
{
    VideoHolder holder;
    PlayerView view(&holder);
    view.resize(480, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QToolButton* play = view.playButton();
    ASSERT_TRUE(play->isEnabled());
    QPoint centre = play->rect().center();
    QEnterEvent enter(centre, play->mapTo(&view, centre), play->mapToGlobal(centre));
    QApplication::sendEvent(play, &enter);
    ASSERT_TRUE(play->underMouse());

    // The glyph's middle against the button's own background at its left edge, both under the pointer.
    QImage shot = view.grab().toImage();
    QRect button(play->mapTo(&view, QPoint(0, 0)), play->size());
    QColor glyph = shot.pixelColor(button.center());
    QColor background = shot.pixelColor(button.left() + 3, button.center().y());
    EXPECT_GT(glyph.lightnessF() - background.lightnessF(), 0.5)
        << glyph.name().toStdString() << " on " << background.name().toStdString();
}

TEST_F(CarvedVideoViewTest, CutVideoAndRandomBytesShowTheUnplayableState)
{
    auto whole = findAt(m_mp4Offset);
    ASSERT_TRUE(whole);
    // The first 40% of the clip: its header claims data that is not there.
    for (CarvedItem item : {itemOver(m_mp4Offset, static_cast<std::int64_t>(m_mp4.size()) * 2 / 5, CarvedType::mp4),
                            itemOver(m_randomOffset, 200'000, CarvedType::mov)}) {
        CarvedVideoView view(*m_model, item);
        view.resize(320, 240);
        view.show();
        view.holder().play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.playerView().isUnplayable(); }, 60'000))
            << "offset " << item.candidate.offset;
        EXPECT_TRUE(view.playerView().currentFrame().isNull());
    }
}

TEST_F(CarvedVideoViewTest, WithoutOpenSourceThePlayerStaysEmpty)
{
    auto item = findAt(m_mp4Offset);
    ASSERT_TRUE(item);
    m_model->reset();
    CarvedVideoView view(*m_model, *item);
    view.show();
    EXPECT_EQ(view.holder().loader(), nullptr);
    EXPECT_TRUE(view.holder().source().isEmpty());
}

}
}
