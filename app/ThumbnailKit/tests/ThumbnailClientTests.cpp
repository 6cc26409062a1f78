/*
 * Exercises the thumbnail client against the real service program and against a fake one whose
 * misbehaviour is chosen by a mode string. Each test installs a ProgramOverride before building
 * the client, so the client runs that program. Each test then checks the outcome kind of every
 * decode and whether the client reports itself down afterwards. Two parameter tables drive the
 * suites. One builds throwaway directory trees to check where the service program is looked for.
 * The other pairs each fake mode with the outcomes expected on a first and a second call.
 */
#include "ThumbnailKit/ThumbnailClient.hpp"

#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"
#include "ServiceOverride.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace thumbnail_client_tests {

using namespace tarnwick;
using tarnwick::test::ProgramOverride;
using tarnwick::test::kBin;
using Kind = ThumbnailClient::OutcomeKind;

namespace {

constexpr const char* kServiceName = "app.tarnwick.mac.ThumbnailService";
// Where a test expects an answer, a loaded build machine must not turn it into a timeout.
constexpr std::chrono::milliseconds kPatient{60'000};

TEST(ThumbnailClientTest, FindsTheServiceBesideTheExecutableAndDecodesWithIt)
{
    // An empty override leaves the default lookup in place, and that lookup must land on the
    // service built next to the test binary.
    ProgramOverride none({});
    EXPECT_EQ(ThumbnailClient::programPath(), kBin / "tarnwick-thumbnail-service");
    ThumbnailClient client(kServiceName, kPatient);
    const Bytes jpeg = test::encodeJpeg(800, 600);
    for (std::int64_t side : {180, 64}) {
        auto outcome = client.decode(jpeg, side);
        ASSERT_EQ(outcome.kind, Kind::image);
        EXPECT_EQ(outcome.image.width(), side);
        // The source is 800 by 600, so the tile keeps 4:3: a side of 180 gives 180 by 135, and a
        // side of 64 gives 64 by 48.
        EXPECT_EQ(outcome.image.height(), side * 3 / 4);
        EXPECT_EQ(outcome.image.format(), QImage::Format_ARGB32_Premultiplied);
    }
    // Three hundred bytes of 0x42 are no JPEG. Rejecting them is an undecodable answer, not a
    // failure, so the client must still be up.
    EXPECT_EQ(client.decode(Bytes(300, 0x42), 180).kind, Kind::undecodable);
    EXPECT_FALSE(client.isDown());
}

TEST(ThumbnailClientTest, RealCameraJpegArrivesAsATile)
{
    auto jpeg = test::readMediaFixture("mei_Sony_DSC-G1.jpg");
    // The sample is an optional fixture, so its absence skips the test rather than failing it.
    if (!jpeg)
        GTEST_SKIP() << "sample absent";
    ProgramOverride real(kBin / "tarnwick-thumbnail-service");
    ThumbnailClient client(kServiceName, kPatient);
    auto outcome = client.decode(*jpeg, 180);
    ASSERT_EQ(outcome.kind, Kind::image);
    // Only the longer edge is bounded, since the camera's aspect ratio is not fixed here.
    EXPECT_LE(std::max(outcome.image.width(), outcome.image.height()), 180);
}

// A build folder holds the service beside the program; an installed tree holds it in libexec.
struct LayoutCase {
    // name becomes the test's suffix. files are paths under the tree, and a trailing slash means a
    // directory. found is where the lookup must end.
    const char* name;
    std::vector<const char*> files;
    const char* found;
};

const LayoutCase kLayoutCases[] = {
    {"BuildFolder", {"bin/tarnwick-thumbnail-service"}, "bin/tarnwick-thumbnail-service"},
    {"InstalledTree", {"libexec/tarnwick-thumbnail-service"}, "libexec/tarnwick-thumbnail-service"},
    {"BesideWinsOverInstalled", {"bin/tarnwick-thumbnail-service", "libexec/tarnwick-thumbnail-service"},
        "bin/tarnwick-thumbnail-service"},
    {"NeitherNamesTheOneBeside", {}, "bin/tarnwick-thumbnail-service"},
    {"AFolderIsNoProgram", {"libexec/tarnwick-thumbnail-service/"}, "bin/tarnwick-thumbnail-service"},
};

class ServiceLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ServiceLayoutTest, FindsTheServiceWhereTheTreeKeepsIt)
{
    const LayoutCase& c = GetParam();
    test::TempDir tree("thumbnail-layout");
    std::filesystem::create_directories(tree.file("bin"));
    // This is the program whose path is handed to programPathFor; the service is searched for
    // relative to it.
    std::ofstream(tree.file("bin/tarnwick")) << "program";
    for (const std::string file : c.files) {
        // A path ending in a slash is made a directory, to check that a directory carrying the
        // service's name is passed over.
        if (file.ends_with('/')) {
            std::filesystem::create_directories(tree.file(file));
            continue;
        }
        std::filesystem::create_directories(tree.file(file).parent_path());
        std::ofstream(tree.file(file)) << "service";
    }
    EXPECT_EQ(ThumbnailClient::programPathFor(tree.file("bin/tarnwick")), tree.file(c.found));
}

// Each instantiation is named after its case, so a failure reads as
// Layouts/ServiceLayoutTest.FindsTheServiceWhereTheTreeKeepsIt/InstalledTree.
INSTANTIATE_TEST_SUITE_P(Layouts, ServiceLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// How a service that misbehaves in each way is answered, on the first call and on the one after.
// Slow and silent services meet the real half-second limit (the slow one takes 3 s).
struct FakeCase {
    const char* name;
    // mode is the argument handed to the fake program. realTimeout picks ThumbnailClient::timeout
    // over the patient limit. first and second are the outcomes of two calls in a row, and
    // downAfter is the state they leave behind.
    const char* mode;
    bool realTimeout;
    Kind first;
    Kind second;
    bool downAfter;
};

// Every case that reports serviceDown once keeps reporting it on the next call, while undecodable
// answers leave the client up.
const FakeCase kFakeCases[] = {
    {"Answers", "answer", false, Kind::image, Kind::image, false},
    {"Slow", "slow", true, Kind::serviceDown, Kind::serviceDown, true},
    {"Silent", "silent", true, Kind::serviceDown, Kind::serviceDown, true},
    {"Crashes", "crash", false, Kind::serviceDown, Kind::serviceDown, true},
    {"ExitsAtStart", "exit-at-start", false, Kind::serviceDown, Kind::serviceDown, true},
    {"BadSize", "bad-size", false, Kind::undecodable, Kind::undecodable, false},
    {"NoPixels", "no-pixels", false, Kind::undecodable, Kind::undecodable, false},
    {"EndsBetweenRequests", "one-then-exit", false, Kind::image, Kind::serviceDown, true},
};

class FakeServiceTest : public ::testing::TestWithParam<FakeCase> {};

TEST_P(FakeServiceTest, AnswersAsTheServiceBehaves)
{
    const FakeCase& c = GetParam();
    ProgramOverride fake(kBin / "tarnwick-thumbnail-service-fake", c.mode);
    ThumbnailClient client(kServiceName, c.realTimeout ? ThumbnailClient::timeout : kPatient);
    const Bytes request(100, 1);
    EXPECT_EQ(client.decode(request, 180).kind, c.first);
    EXPECT_EQ(client.decode(request, 180).kind, c.second);
    EXPECT_EQ(client.isDown(), c.downAfter);
}

INSTANTIATE_TEST_SUITE_P(Fakes, FakeServiceTest, ::testing::ValuesIn(kFakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThumbnailClientTest, ServiceThatStopsReadingHoldsTheCallerNoLongerThanTheLimit)
{
    ProgramOverride fake(kBin / "tarnwick-thumbnail-service-fake", "not-reading");
    // Built without a limit argument, so the client's default limit is the one under test.
    auto client = std::make_shared<ThumbnailClient>(kServiceName);
    // Far more than a socket buffer holds: sending alone would block for good without the limit.
    auto request = std::make_shared<Bytes>(1 << 20, 7);
    std::promise<std::pair<Kind, Kind>> answers;
    std::future<std::pair<Kind, Kind>> answered = answers.get_future();
    // Detached, so that a hang fails this test instead of blocking the run.
    std::thread([client, request, promise = std::move(answers)]() mutable {
        // Client and request are held by shared pointer, so the detached thread keeps them alive
        // even after the test has returned on a timeout.
        const Kind first = client->decode(*request, 180).kind;
        promise.set_value({first, client->decode(*request, 180).kind});
    }).detach();
    // Waits at most kPatient; past that the thread is abandoned and the test fails with the
    // message.
    ASSERT_EQ(answered.wait_for(kPatient), std::future_status::ready) << "the client is stuck sending";
    EXPECT_EQ(answered.get(), std::make_pair(Kind::serviceDown, Kind::serviceDown));
    EXPECT_TRUE(client->isDown());
}

TEST(ThumbnailClientTest, MissingProgramIsServiceDown)
{
    ProgramOverride missing("/nonexistent/tarnwick-thumbnail-service");
    ThumbnailClient client(kServiceName);
    // Nothing is launched at construction, so the missing program only shows on the first decode.
    EXPECT_FALSE(client.isDown());
    EXPECT_EQ(client.decode(Bytes(10, 0), 180).kind, Kind::serviceDown);
    EXPECT_TRUE(client.isDown());
}

TEST(ThumbnailClientTest, AnsweredPixelsBecomeTheImage)
{
    ProgramOverride fake(kBin / "tarnwick-thumbnail-service-fake", "answer");
    ThumbnailClient client(kServiceName, kPatient);
    // With a side of 240, the fake's answer is expected as 240 by 160 pixels.
    auto outcome = client.decode(Bytes(10, 0), 240);
    ASSERT_EQ(outcome.kind, Kind::image);
    EXPECT_EQ(outcome.image.width(), 240);
    EXPECT_EQ(outcome.image.height(), 160);
    // The stand-in fills every byte with 0x80: B, G, R and A all half.
    EXPECT_EQ(outcome.image.pixel(5, 5), 0x80808080u);
}

} // namespace

}  // namespace thumbnail_client_tests
