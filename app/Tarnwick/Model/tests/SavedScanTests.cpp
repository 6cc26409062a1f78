/*
 * Tests the round trip between CarvedItem and SavedItem and the helpers that build identity keys.
 * fullItem fills every optional field, so a conversion that dropped one would show up as an
 * inequality. The id is the one field that is not kept: converting back gives a new one. Equality
 * treats a NaN duration as unequal even to itself.
 */
#include "Model/SavedScan.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace saved_scan_tests {

using namespace tarnwick;

namespace {

// Every optional field is set here, so no field can pass the round trip just by staying at its
// default.
CarvedItem fullItem()
{
    CarvedItem item;
    item.candidate = CarvedCandidate{4096, 123'456, CarvedType::cr3, Confidence::partial, true};
    item.index = 7;
    item.displayName = "2024-06-03_140500_EOS R5.cr3";
    item.contentHash = "00ff00ff00ff00ff";
    item.isDuplicate = true;
    item.captureDate = Date::fromUnixSeconds(1'717'423'500);
    item.cameraModel = "Canon EOS R5";
    item.pixelWidth = 8192;
    item.pixelHeight = 5464;
    item.durationSeconds = 1.5;
    item.enriched = true;
    return item;
}

TEST(IdentityKeyTest, DeviceAndDiskImageForms)
{
    // An absent optional part is written as "?", while an empty string stays empty, so the two
    // cases give different keys; the trailing number is printed as given, negative included.
    EXPECT_EQ(deviceIdentityKey(std::string("Card Reader"), std::nullopt, 512), "dev|Card Reader|?|512");
    EXPECT_EQ(deviceIdentityKey(std::nullopt, std::string(""), 0), "dev|?||0");
    EXPECT_EQ(deviceIdentityKey(std::string("M"), std::string("N"), -1), "dev|M|N|-1");
    EXPECT_EQ(diskImageIdentityKey("/home/a/card.img", 640), "img|/home/a/card.img|640");
}

TEST(SavedItemTest, ConversionKeepsEveryFieldAndRenewsTheId)
{
    CarvedItem original = fullItem();
    SavedItem saved = toSavedItem(original);
    CarvedItem restored = toCarvedItem(saved);
    // Converting back gives a new id, so the items differ until the id is copied over; after that
    // every other field must match, and converting again must give an equal SavedItem.
    EXPECT_NE(restored.id, original.id);
    EXPECT_NE(restored, original);
    restored.id = original.id;
    EXPECT_EQ(restored, original);
    EXPECT_EQ(toSavedItem(restored), saved);
}

TEST(CarvedItemTest, EqualityAndTypeLabel)
{
    CarvedItem item = fullItem();
    CarvedItem copy = item;
    EXPECT_EQ(copy, item);
    // NaN never equals itself, so two items holding the same NaN duration still compare unequal.
    copy.durationSeconds = std::nan("");
    item.durationSeconds = copy.durationSeconds;
    EXPECT_NE(copy, item);
    EXPECT_EQ(item.typeLabel(), "CR3");
    item.candidate.type = CarvedType::rw2;
    EXPECT_EQ(item.typeLabel(), "RW2");
}

}

}  // namespace saved_scan_tests
