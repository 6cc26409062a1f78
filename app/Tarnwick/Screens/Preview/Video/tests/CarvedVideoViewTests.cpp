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

#include <cstdlib>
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
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_model->isScanRunning(); }, 30'000));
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
        if (!QTest::qWaitFor([&] { return frames.count() > 0 || view.isUnplayable(); }, 15'000) || view.isUnplayable())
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
        EXPECT_EQ(view.holder().player().source().scheme(), "tarnwick-carved");

        // Loaded, the player shows the first frame without starting playback.
        auto first = centreOfNextFrame(view.playerView());
        ASSERT_TRUE(first);
        EXPECT_TRUE(isRed(*first)) << first->name().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.holder().isPriming(); }, 5'000));
        EXPECT_NE(view.holder().player().playbackState(), QMediaPlayer::PlayingState);
        view.holder().player().play();
        // The picture is letter-boxed: 4:3 in a 480-wide stage keeps its aspect ratio.
        QRect shown = view.playerView().frameRect();
        EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.02);

        auto& player = view.holder().player();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.duration() > 0 && player.isSeekable(); }, 10'000));
        player.pause();
        uitest::saveGrab(view, QStringLiteral("video-%1").arg(offset));
        player.setPosition(player.duration() * 3 / 4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return isBlue(view.playerView().currentFrame().pixelColor(80, 60)); }, 10'000))
            << "no blue frame after seeking to 3/4";
        EXPECT_FALSE(view.playerView().isUnplayable());

        view.hide();
        EXPECT_NE(player.playbackState(), QMediaPlayer::PlayingState);
    }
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
        view.holder().player().play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.playerView().isUnplayable(); }, 15'000))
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
    EXPECT_TRUE(view.holder().player().source().isEmpty());
}

}
}
