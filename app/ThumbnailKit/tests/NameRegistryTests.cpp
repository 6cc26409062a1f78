/*
 * Checks NameRegistry numbering. Names recorded with insert are taken without being numbered.
 * unique hands back a free name, appending _N before the last extension of the last component.
 * release frees a name and can lower the next number tried, and removeAll forgets everything. The
 * parameterised table covers single clashes, and the tests below cover repeated requests, a long
 * burst and freeing.
 */
#include "ThumbnailKit/NameRegistry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace name_registry_tests {

using namespace tarnwick;

namespace {

// taken goes in through insert, which sets no numbering mark, and wanted is then asked of unique.
struct UniqueCase {
    const char* name;
    std::vector<std::string> taken;
    std::string wanted;
    std::string expected;
};

// FillsGapInNumbers works because insert leaves the mark at 2, so unique tries 2 first.
// NoExtensionKeepsDot shows that the dot is appended even for an empty extension.
// ExistingSuffixNotParsed shows that a requested "_2" is treated as part of the base.
const UniqueCase kUniqueCases[] = {
    {"FreeNameUnchanged", {"b.jpeg"}, "a.jpeg", "a.jpeg"},
    {"FirstClashGetsTwo", {"a.jpeg"}, "a.jpeg", "a_2.jpeg"},
    {"SkipsTakenNumbers", {"a.jpeg", "a_2.jpeg"}, "a.jpeg", "a_3.jpeg"},
    {"FillsGapInNumbers", {"a.jpeg", "a_3.jpeg"}, "a.jpeg", "a_2.jpeg"},
    {"OnlyLastDotSplits", {"x.tar.gz"}, "x.tar.gz", "x.tar_2.gz"},
    {"NoExtensionKeepsDot", {"name"}, "name", "name_2."},
    {"ExistingSuffixNotParsed", {"a.jpeg", "a_2.jpeg"}, "a_2.jpeg", "a_2_2.jpeg"},
    {"CaseSensitive", {"A.JPEG"}, "a.jpeg", "a.jpeg"},
    {"DotInFolderIsNoExtension", {"dir.d/name"}, "dir.d/name", "dir.d/name_2."},
    {"TwoDigitNumbers",
     {"a.cr3", "a_2.cr3", "a_3.cr3", "a_4.cr3", "a_5.cr3", "a_6.cr3", "a_7.cr3", "a_8.cr3", "a_9.cr3"},
     "a.cr3",
     "a_10.cr3"},
};

class NameRegistryUniqueTest : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(NameRegistryUniqueTest, NumbersClashes)
{
    const UniqueCase& c = GetParam();
    NameRegistry registry;
    for (const auto& name : c.taken)
        registry.insert(name);
    EXPECT_EQ(registry.unique(c.wanted), c.expected);
    EXPECT_TRUE(registry.used().contains(c.expected));
    // Exactly one name is added: the answer.
    EXPECT_EQ(registry.used().size(), c.taken.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRegistryUniqueTest, ::testing::ValuesIn(kUniqueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NameRegistryTest, RepeatedRequestsKeepNumbering)
{
    NameRegistry registry;
    const std::string stamped = "2024-05-01 12.30.45 Canon EOS R5.cr3";
    EXPECT_EQ(registry.unique(stamped), stamped);
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45 Canon EOS R5_2.cr3");
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45 Canon EOS R5_3.cr3");
}

// The mark lets each request start where the last one ended, so the burst never rescans numbers 2
// to N.
TEST(NameRegistryTest, BurstOfEqualNamesIsNumberedInOrderAndRefillsFreedNumbers)
{
    // A camera's burst: twenty thousand finds with one timestamp. Numbering them must stay linear.
    NameRegistry registry;
    const std::string stamped = "2024-05-01 12.30.45.jpeg";
    for (int i = 1; i <= 20'000; ++i) {
        const std::string expected = i == 1 ? stamped : "2024-05-01 12.30.45_" + std::to_string(i) + ".jpeg";
        ASSERT_EQ(registry.unique(stamped), expected);
    }
    EXPECT_EQ(registry.used().size(), 20'000u);

    // Releasing 137 lowers the mark from 20001 to 137. Releasing 9000 next leaves it there, since
    // 9000 is not below 137.
    registry.release("2024-05-01 12.30.45_137.jpeg");
    registry.release("2024-05-01 12.30.45_9000.jpeg");
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45_137.jpeg");
    // From 138 the walk passes the taken numbers up to 8999 and stops at the freed 9000; the next
    // request then walks on to 20001.
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45_9000.jpeg");
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45_20001.jpeg");
    // Recorded without numbering (a restored scan's names), a numbered form is still skipped.
    registry.insert("2024-05-01 12.30.45_20002.jpeg");
    EXPECT_EQ(registry.unique(stamped), "2024-05-01 12.30.45_20003.jpeg");
}

TEST(NameRegistryTest, ReleaseAndRemoveAllFreeNames)
{
    NameRegistry registry;
    registry.unique("a.jpeg");
    registry.unique("a.jpeg");
    registry.unique("a.jpeg");
    registry.release("a_2.jpeg");
    // A name that was never recorded is ignored.
    registry.release("never-recorded.jpeg");
    EXPECT_EQ(registry.unique("a.jpeg"), "a_2.jpeg");

    // The marks are cleared too, so the plain name and the numbering start over.
    registry.removeAll();
    EXPECT_TRUE(registry.used().empty());
    EXPECT_EQ(registry.unique("a.jpeg"), "a.jpeg");
}

} // namespace

}  // namespace name_registry_tests
