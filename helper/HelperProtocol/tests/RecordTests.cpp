/*
 * Tests DiskInfo's virtual and eligibility rules, JSON encoding and strict decoding of disk lists
 * and open results, DiskInfo equality and hashing, error code mapping and description text, and
 * the code-signing requirement strings. Each case starts from one baseline record and changes only
 * the fields it is about.
 */
#include "HelperProtocol/CodeSigning.hpp"
#include "HelperProtocol/DiskInfo.hpp"
#include "HelperProtocol/HelperError.hpp"
#include "HelperProtocol/TarnwickIDs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace record_tests {

using namespace tarnwick;

namespace {

// Baseline record: external, removable, ejectable, with two mount points and every optional
// present.
DiskInfo makeDisk()
{
    DiskInfo disk;
    disk.bsdName = "sdb";
    disk.mediaName = "Ultra";
    disk.sizeBytes = 64'000'000'000;
    disk.blockSize = 512;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.isInternal = false;
    disk.deviceProtocol = "USB";
    disk.deviceModel = "Flash Disk";
    disk.mountPoints = {"/media/ann/CARD", "/media/ann/CARD 2"};
    return disk;
}

struct EligibilityCase {
    const char* name;
    std::optional<std::string> deviceProtocol;
    std::optional<std::string> deviceModel;
    bool isInternal;
    bool isRemovable;
    bool isEjectable;
    std::int64_t sizeBytes;
    bool isVirtual;
    bool isEligible;
};

// External disks are eligible whatever their removable flags; internal ones only when both
// removable and ejectable. A size of zero or below is never eligible. Only the exact model "Disk
// Image" or protocol "Virtual Interface" marks a disk virtual, and absent fields match neither.
const EligibilityCase kEligibilityCases[] = {
    {"ExternalUsb", "USB", "Flash Disk", false, true, true, 1000, false, true},
    {"ExternalFixedFlagsIgnored", "USB", "Portable SSD", false, false, false, 1000, false, true},
    {"VirtualInterfaceExternal", "Virtual Interface", std::nullopt, false, true, true, 1000, true, false},
    {"DiskImageModel", "USB", "Disk Image", false, true, true, 1000, true, false},
    {"DiskImageOtherCase", "USB", "disk image", false, true, true, 1000, false, true},
    {"InternalFixed", "SATA", "Some SSD", true, false, false, 1000, false, false},
    {"InternalRemovableNotEjectable", "SATA", std::nullopt, true, true, false, 1000, false, false},
    {"InternalCardSlot", "Secure Digital", std::nullopt, true, true, true, 1000, false, true},
    {"EmptySlotSizeZero", "USB", "Card Reader", false, true, true, 0, false, false},
    {"NegativeSize", "USB", "Card Reader", false, true, true, -1, false, false},
    {"AbsentFieldsDoNotMatch", std::nullopt, std::nullopt, false, false, false, 1000, false, true},
};

class EligibilityTest : public ::testing::TestWithParam<EligibilityCase> { };

TEST_P(EligibilityTest, ClassifiesDisk)
{
    const auto& c = GetParam();
    DiskInfo disk = makeDisk();
    disk.deviceProtocol = c.deviceProtocol;
    disk.deviceModel = c.deviceModel;
    disk.isInternal = c.isInternal;
    disk.isRemovable = c.isRemovable;
    disk.isEjectable = c.isEjectable;
    disk.sizeBytes = c.sizeBytes;
    EXPECT_EQ(disk.isVirtual(), c.isVirtual);
    EXPECT_EQ(disk.isEligible(), c.isEligible);
}

INSTANTIATE_TEST_SUITE_P(Disks, EligibilityTest, ::testing::ValuesIn(kEligibilityCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskInfoJson, RoundTripsAllFieldsAndExtremes)
{
    // Extreme sizes and block sizes must survive, and the second record checks that list order is
    // kept.
    for (std::int64_t size : {INT64_MIN, std::int64_t{0}, INT64_MAX}) {
        for (std::int32_t block : {INT32_MIN, 512, INT32_MAX}) {
            DiskInfo disk = makeDisk();
            disk.sizeBytes = size;
            disk.blockSize = block;
            auto decoded = decodeDiskList(encodeDiskList({disk, makeDisk()}));
            ASSERT_TRUE(decoded);
            ASSERT_EQ(decoded->size(), 2u);
            EXPECT_EQ((*decoded)[0], disk);
            EXPECT_EQ((*decoded)[1], makeDisk());
        }
    }
}

TEST(DiskInfoJson, AbsentOptionalsAreLeftOut)
{
    DiskInfo disk = makeDisk();
    disk.mediaName.reset();
    disk.deviceProtocol.reset();
    disk.deviceModel.reset();
    disk.mountPoints.clear();
    // Absent optionals are left out, but an empty mountPoints is still written, leaving the seven
    // required keys.
    nlohmann::json json = disk;
    EXPECT_FALSE(json.contains("mediaName"));
    EXPECT_FALSE(json.contains("deviceProtocol"));
    EXPECT_FALSE(json.contains("deviceModel"));
    EXPECT_TRUE(json.at("mountPoints").is_array());
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(json.get<DiskInfo>(), disk);
}

TEST(DiskInfoJson, KeepsTextExactly)
{
    DiskInfo disk = makeDisk();
    // Curly quotes, umlauts, backslashes, slashes and spaces must come back byte for byte.
    disk.mediaName = "Karte \u201cM\u00fcller\u201d \\ / \"x\"";
    disk.mountPoints = {"/media/ann/with space", "/run/media/ann/\u00e9t\u00e9"};
    auto decoded = decodeDiskList(encodeDiskList({disk}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(0), disk);
}

struct BadJsonCase {
    const char* name;
    const char* text;
};

// Decoding rejects malformed shapes, a missing sizeBytes, null in place of an absent optional, a
// non-integer or out-of-range number, a number for a bool and a non-string mount point.
const BadJsonCase kBadDiskLists[] = {
    {"NotJson", "[{"},
    {"NotArray", R"J({"bsdName":"sdb"})J"},
    {"MissingRequiredKey", R"J([{"bsdName":"sdb","blockSize":512,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"NullForOptional", R"J([{"bsdName":"sdb","mediaName":null,"sizeBytes":1,"blockSize":512,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"FloatSize", R"J([{"bsdName":"sdb","sizeBytes":1.5,"blockSize":512,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"SizeAboveInt64", R"J([{"bsdName":"sdb","sizeBytes":9223372036854775808,"blockSize":512,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"BlockSizeAboveInt32", R"J([{"bsdName":"sdb","sizeBytes":1,"blockSize":2147483648,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"BoolAsNumber", R"J([{"bsdName":"sdb","sizeBytes":1,"blockSize":512,"isRemovable":1,"isEjectable":true,"isInternal":false,"mountPoints":[]}])J"},
    {"MountPointNotString", R"J([{"bsdName":"sdb","sizeBytes":1,"blockSize":512,"isRemovable":true,"isEjectable":true,"isInternal":false,"mountPoints":[3]}])J"},
    {"ElementNotObject", R"J([3])J"},
};

class BadDiskListTest : public ::testing::TestWithParam<BadJsonCase> { };

TEST_P(BadDiskListTest, FailsToDecode)
{
    EXPECT_FALSE(decodeDiskList(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Json, BadDiskListTest, ::testing::ValuesIn(kBadDiskLists),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenResultJson, RoundTripsAndRejectsMissingKeys)
{
    OpenResult result{INT64_MAX, INT64_MIN, INT32_MAX};
    EXPECT_EQ(decodeOpenResult(encodeOpenResult(result)), result);
    // Key order does not matter; the braces fill handle, sizeBytes and blockSize in that order.
    EXPECT_EQ(decodeOpenResult(R"J({"blockSize":4096,"sizeBytes":8192,"handle":1})J"), (OpenResult{1, 8192, 4096}));
    // Lacking blockSize fails, as does an array in place of an object.
    EXPECT_FALSE(decodeOpenResult(R"J({"handle":1,"sizeBytes":8192})J"));
    EXPECT_FALSE(decodeOpenResult(R"J([1,2,3])J"));
}

TEST(DiskInfoHash, EqualRecordsHashEqualAndFieldsMatter)
{
    // Finding a fresh copy in the set needs the hash to agree with equality.
    std::unordered_set<DiskInfo> set{makeDisk()};
    EXPECT_TRUE(set.contains(makeDisk()));
    DiskInfo other = makeDisk();
    // Mount point order counts for equality, and an absent media name differs from a present one.
    other.mountPoints = {"/media/ann/CARD 2", "/media/ann/CARD"};
    EXPECT_NE(other, makeDisk());
    other = makeDisk();
    other.mediaName.reset();
    EXPECT_NE(other, makeDisk());
}

TEST(HelperErrorCodeTest, AcceptsOnlyTwoToEight)
{
    EXPECT_FALSE(HelperErrors::fromRawValue(0));
    EXPECT_FALSE(HelperErrors::fromRawValue(1));
    EXPECT_FALSE(HelperErrors::fromRawValue(9));
    EXPECT_EQ(HelperErrors::fromRawValue(2), HelperErrorCode::diskNotFound);
    EXPECT_EQ(HelperErrors::fromRawValue(8), HelperErrorCode::invalidArgument);
}

TEST(HelperErrorCodeTest, BuildsDescriptionWithAndWithoutErrno)
{
    auto bare = HelperErrors::error(HelperErrorCode::badHandle, "unknown handle 7");
    EXPECT_EQ(bare.domain(), "app.tarnwick.helper.error");
    // badHandle has raw value 6 and openFailed 4.
    EXPECT_EQ(bare.code(), 6);
    EXPECT_EQ(bare.description(), "unknown handle 7");
    EXPECT_STREQ(bare.what(), "unknown handle 7");
    EXPECT_FALSE(bare.errnoValue());

    auto withErrno = HelperErrors::error(HelperErrorCode::openFailed, "open failed", ENOENT);
    EXPECT_EQ(withErrno.code(), 4);
    // The errno form appends an em dash, the strerror text and the number in parentheses.
    EXPECT_EQ(withErrno.description(), std::string("open failed \u2014 ") + std::strerror(ENOENT) + " (errno 2)");
    EXPECT_EQ(withErrno.errnoValue(), 2);
}

TEST(CodeSigningTest, RequirementTexts)
{
    // The team identifier is quoted into the certificate clause as given; an empty one still
    // yields an empty quoted string.
    EXPECT_EQ(CodeSigning::clientRequirement("T1"),
        "anchor apple generic and identifier \"app.tarnwick.mac\" and certificate leaf[subject.OU] = \"T1\"");
    EXPECT_EQ(CodeSigning::helperRequirement(""),
        "anchor apple generic and identifier \"app.tarnwick.helper\" and certificate leaf[subject.OU] = \"\"");
    EXPECT_EQ(TarnwickIDs::machServiceName, "app.tarnwick.helper");
    EXPECT_EQ(TarnwickIDs::helperVersion, "1.1.1");
}

}

} // namespace record_tests
