#include "System/RecoveryGuard.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>
#include <string>

using namespace tarnwick;
using RecoveryGuard::Decision;

namespace {

TEST(RecoveryGuardDecision, MessagesAndEquality)
{
    EXPECT_FALSE(Decision::ok().message().has_value());
    EXPECT_EQ(Decision::sameDisk().message()->toStdString(),
              "Choose a folder on a different drive. Saving to the card you\u2019re recovering from can overwrite the "
              "files you\u2019re trying to get back.");
    EXPECT_EQ(Decision::insufficientSpace(1575000000, 999).message()->toStdString(),
              "Not enough space: needs 1.6 GB, 999 bytes free.");

    EXPECT_EQ(Decision::ok(), Decision::ok());
    EXPECT_NE(Decision::ok(), Decision::sameDisk());
    EXPECT_EQ(Decision::insufficientSpace(10, 5), Decision::insufficientSpace(10, 5));
    EXPECT_NE(Decision::insufficientSpace(10, 5), Decision::insufficientSpace(10, 6));
}

struct DecideCase {
    const char* name;
    std::optional<std::string> source;
    std::vector<std::string> destinationDisks;
    std::optional<int64_t> free;
    int64_t bytes;
    Decision expected;
};

const int64_t kMax = std::numeric_limits<int64_t>::max();

const DecideCase kDecideCases[] = {
    {"Room", "sdb", {"sda"}, 1050, 1000, Decision::ok()},
    {"OneByteShort", "sdb", {"sda"}, 1049, 1000, Decision::insufficientSpace(1050, 1049)},
    {"MarginRoundsUp", "sdb", {"sda"}, 21, 20 + 1, Decision::insufficientSpace(23, 21)},
    {"SameDisk", "sdb", {"sdb"}, 1 << 30, 1000, Decision::sameDisk()},
    {"SameDiskBeatsSpace", "sdb", {"sdb"}, 0, 1000, Decision::sameDisk()},
    {"SourceBeneathLayeredDestination", "sdc", {"sda", "sdc"}, 1 << 30, 1000, Decision::sameDisk()},
    {"DiskImageSourceNeverSameDisk", std::nullopt, {"sdb"}, 1 << 30, 1000, Decision::ok()},
    {"UnknownDestinationDisk", "sdb", {}, 1 << 30, 1000, Decision::ok()},
    {"UnknownFreeSpace", "sdb", {"sda"}, std::nullopt, 1000, Decision::ok()},
    {"NothingToWrite", "sdb", {"sda"}, 0, 0, Decision::ok()},
    {"HugeRecoverySaturates", "sdb", {"sda"}, kMax - 1, kMax - 10, Decision::insufficientSpace(kMax, kMax - 1)},
};

class DecideTest : public testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, Decides)
{
    const DecideCase& c = GetParam();
    EXPECT_EQ(RecoveryGuard::decide(c.source, c.destinationDisks, c.free, c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RecoveryGuard, DecideTest, testing::ValuesIn(kDecideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryGuardFreeBytes, ReadsTheVolumeOfAnExistingPathOnly)
{
    QTemporaryDir dir;
    auto free = RecoveryGuard::freeBytes(dir.path().toStdString());
    ASSERT_TRUE(free.has_value());
    EXPECT_GE(*free, 0);
    EXPECT_FALSE(RecoveryGuard::freeBytes(dir.filePath(QStringLiteral("missing/folder")).toStdString()).has_value());
}

}
