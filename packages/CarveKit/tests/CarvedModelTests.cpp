/*
 * Pins the carved type table and the candidate record: each type's code, raw string, file
 * extension, group and size cap; exact lookup from raw strings; candidate equality and end offset;
 * and the JSON form, which must round-trip and reject unknown values, missing fields and values of
 * the wrong JSON type.
 */
#include "CarveKit/CarvedCandidate.hpp"
#include "CarveKit/CarvedType.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace carved_model_tests {

using namespace tarnwick;

namespace {

struct TypeRow {
    CarvedType type;
    const char* raw;
    CarvedTypeGroup group;
    std::optional<std::int64_t> cap;
};

// Rows follow code order: the row at index i is the type whose typeCode is i. Raw types carry a
// cap of 150 MiB (157286400), 300 MiB (314572800) or 400 MiB (419430400); every other type has
// none.
const TypeRow kTypes[] = {
    {CarvedType::jpeg, "jpeg", CarvedTypeGroup::photo, std::nullopt},
    {CarvedType::png, "png", CarvedTypeGroup::photo, std::nullopt},
    {CarvedType::tiff, "tiff", CarvedTypeGroup::photo, std::nullopt},
    {CarvedType::mp4, "mp4", CarvedTypeGroup::video, std::nullopt},
    {CarvedType::mov, "mov", CarvedTypeGroup::video, std::nullopt},
    {CarvedType::heic, "heic", CarvedTypeGroup::photo, std::nullopt},
    {CarvedType::cr2, "cr2", CarvedTypeGroup::raw, 157'286'400},
    {CarvedType::cr3, "cr3", CarvedTypeGroup::raw, 157'286'400},
    {CarvedType::nef, "nef", CarvedTypeGroup::raw, 157'286'400},
    {CarvedType::arw, "arw", CarvedTypeGroup::raw, 157'286'400},
    {CarvedType::dng, "dng", CarvedTypeGroup::raw, 419'430'400},
    {CarvedType::raf, "raf", CarvedTypeGroup::raw, 314'572'800},
    {CarvedType::orf, "orf", CarvedTypeGroup::raw, 157'286'400},
    {CarvedType::rw2, "rw2", CarvedTypeGroup::raw, 419'430'400},
};

TEST(CarvedTypeTest, TableOfRawValuesGroupsCapsAndCodes)
{
    // The sizes must agree, so a type added to kAllCarvedTypes needs a row here before the loop
    // can check it.
    ASSERT_EQ(std::size(kTypes), kAllCarvedTypes.size());
    for (std::size_t code = 0; code < std::size(kTypes); ++code) {
        const TypeRow& row = kTypes[code];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(kAllCarvedTypes[code], row.type);
        EXPECT_EQ(typeCode(row.type), static_cast<int>(code));
        EXPECT_EQ(rawValue(row.type), row.raw);
        // The raw value doubles as the file extension for every type.
        EXPECT_EQ(fileExtension(row.type), row.raw);
        EXPECT_EQ(fromRawValue<CarvedType>(row.raw), row.type);
        EXPECT_EQ(group(row.type), row.group);
        EXPECT_EQ(RawSizeCap::limit(row.type), row.cap);
    }
    EXPECT_EQ(RawSizeCap::kDefault, 157'286'400);
    EXPECT_EQ(RawSizeCap::kLargest, 419'430'400);
}

TEST(CarvedTypeTest, RawValueLookupIsExact)
{
    // Lookup takes no alias, other letter case, empty text, surrounding space or group name.
    for (const char* text : {"jpg", "JPEG", "", " jpeg", "photo"})
        EXPECT_EQ(fromRawValue<CarvedType>(text), std::nullopt) << text;
    EXPECT_EQ(fromRawValue<CarvedTypeGroup>("video"), CarvedTypeGroup::video);
    EXPECT_EQ(fromRawValue<CarvedTypeGroup>("Video"), std::nullopt);
    EXPECT_EQ(fromRawValue<Confidence>("unreadable"), Confidence::unreadable);
    EXPECT_EQ(fromRawValue<Confidence>("broken"), std::nullopt);
}

TEST(CarvedCandidateTest, EqualityCoversEveryFieldAndEndOffset)
{
    CarvedCandidate a{1024, 3000, CarvedType::jpeg, Confidence::intact, false};
    CarvedCandidate b = a;
    EXPECT_EQ(a, b);
    // endOffset is offset plus length: 1024 + 3000 = 4024.
    EXPECT_EQ(a.endOffset(), 4024);
    b.isEmbeddedThumbnail = true;
    // The thumbnail flag alone makes two candidates unequal.
    EXPECT_NE(a, b);
}

TEST(CarvedCandidateTest, JsonRoundTrip)
{
    // An offset of five billion is past 32-bit range, so the JSON must carry it as a 64-bit
    // number.
    CarvedCandidate candidate{5'000'000'000, 12, CarvedType::rw2, Confidence::partial, false};
    nlohmann::json json = candidate;
    EXPECT_EQ(json["type"], "rw2");
    EXPECT_EQ(json["confidence"], "partial");
    EXPECT_EQ(json["offset"], 5'000'000'000);
    EXPECT_EQ(json.get<CarvedCandidate>(), candidate);
}

struct BadJsonCase {
    const char* name;
    const char* text;
};

// Each row breaks one thing in an otherwise valid record: an unknown enum string, a missing key,
// or a value of the wrong JSON type, where neither "0" for a number nor 0 for a flag is accepted.
const BadJsonCase kBadJson[] = {
    {"UnknownType", R"({"offset":0,"length":1,"type":"gif","confidence":"intact","isEmbeddedThumbnail":false})"},
    {"UnknownConfidence", R"({"offset":0,"length":1,"type":"png","confidence":"ok","isEmbeddedThumbnail":false})"},
    {"MissingFlag", R"({"offset":0,"length":1,"type":"png","confidence":"intact"})"},
    {"MissingOffset", R"({"length":1,"type":"png","confidence":"intact","isEmbeddedThumbnail":false})"},
    {"OffsetAsText", R"({"offset":"0","length":1,"type":"png","confidence":"intact","isEmbeddedThumbnail":false})"},
    {"FlagAsNumber", R"({"offset":0,"length":1,"type":"png","confidence":"intact","isEmbeddedThumbnail":0})"},
};

class CandidateDecodeTest : public ::testing::TestWithParam<BadJsonCase> {};

TEST_P(CandidateDecodeTest, Fails)
{
    auto json = nlohmann::json::parse(GetParam().text);
    EXPECT_THROW(json.get<CarvedCandidate>(), nlohmann::json::exception);
}

INSTANTIATE_TEST_SUITE_P(Candidates, CandidateDecodeTest, ::testing::ValuesIn(kBadJson),
    [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace carved_model_tests
