/*
 * Runs ReadAlignment::plan over a table of in-range, cut-off, empty and refused inputs, comparing
 * each result exactly. Every non-empty plan is also checked to start at the requested offset, hold
 * the whole slice and end at or before the device end.
 */
#include "HelperProtocol/ReadAlignment.hpp"

#include <gtest/gtest.h>

namespace read_alignment_tests {

using namespace tarnwick;

namespace {

struct PlanCase {
    const char* name;
    std::int64_t offset;
    std::int64_t length;
    std::int32_t blockSize;
    std::int64_t deviceSize;
    std::optional<ReadAlignment> expected;
};

// CutAtDeviceEnd: 999'900 mod 512 is 476, so the read starts at 999'424; the slice is cut to the
// 100 bytes left, and rounding the end up to 1'000'448 is capped at 1'000'000, giving 576.
// HugeDeviceNoOverflow ends within a block of INT64_MAX, so the end is taken from the device size
// instead of rounding.
const PlanCase kPlanCases[] = {
    {"InsideDevice", 1000, 100, 512, 1'000'000, ReadAlignment{512, 1024, 488, 100}},
    {"CutAtDeviceEnd", 999'900, 4096, 512, 1'000'000, ReadAlignment{999'424, 576, 476, 100}},
    {"LengthZeroNotRounded", 777, 0, 512, 1'000'000, ReadAlignment{777, 0, 0, 0}},
    {"AtDeviceEnd", 1'000'000, 10, 512, 1'000'000, ReadAlignment{1'000'000, 0, 0, 0}},
    {"PastDeviceEnd", 2'000'000, 10, 512, 1'000'000, ReadAlignment{2'000'000, 0, 0, 0}},
    {"EmptyDevice", 0, 10, 512, 0, ReadAlignment{0, 0, 0, 0}},
    {"BlockSizeZero", 0, 10, 0, 1000, std::nullopt},
    {"NegativeOffset", -1, 10, 512, 1000, std::nullopt},
    {"NegativeLength", 0, -1, 512, 1000, std::nullopt},
    {"NegativeDeviceSize", 0, 10, 512, -1, std::nullopt},
    {"BlockSizeOne", 12345, 678, 1, 1'000'000, ReadAlignment{12345, 678, 0, 678}},
    {"AlreadyAligned", 4096, 8192, 4096, 1'000'000, ReadAlignment{4096, 8192, 0, 8192}},
    {"AlignedButCappedBySize", 4096, 8192, 4096, 10'000, ReadAlignment{4096, 5904, 0, 5904}},
    {"LastByte", 999'999, 1, 4096, 1'000'000, ReadAlignment{999'424, 576, 575, 1}},
    {"HugeDeviceNoOverflow", INT64_MAX - 10, 100, 4096, INT64_MAX,
        ReadAlignment{(INT64_MAX - 10) / 4096 * 4096, INT64_MAX - (INT64_MAX - 10) / 4096 * 4096,
            (INT64_MAX - 10) % 4096, 10}},
};

class ReadAlignmentTest : public ::testing::TestWithParam<PlanCase> { };

TEST_P(ReadAlignmentTest, Plans)
{
    const auto& c = GetParam();
    auto plan = ReadAlignment::plan(c.offset, c.length, c.blockSize, c.deviceSize);
    EXPECT_EQ(plan, c.expected);
    // Refused and empty plans have no slice to check.
    if (!plan || plan->sliceLength == 0)
        return;
    // The plan must cover the requested slice and never read past the device.
    EXPECT_EQ(plan->alignedOffset + plan->sliceStart, c.offset);
    EXPECT_LE(plan->sliceStart + plan->sliceLength, plan->alignedLength);
    EXPECT_LE(plan->alignedOffset + plan->alignedLength, c.deviceSize);
}

INSTANTIATE_TEST_SUITE_P(Plans, ReadAlignmentTest, ::testing::ValuesIn(kPlanCases),
    [](const auto& info) { return std::string(info.param.name); });

}

} // namespace read_alignment_tests
