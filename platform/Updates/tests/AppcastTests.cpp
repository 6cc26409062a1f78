/*
 * Exercises Appcast's version ordering and feed parsing. Each version pair is compared both ways,
 * and a list of malformed strings must fail isVersion. A sample feed with namespaced attributes,
 * padded and file links and invalid items is parsed and its newest item found. Documents that are
 * not usable feeds must be refused.
 */
#include "Updates/Appcast.hpp"

#include <gtest/gtest.h>

namespace appcast_tests {

using namespace tarnwick;

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int order;
};

TEST(AppcastTest, VersionsCompareNumericallyPartByPart)
{
    // The last pair has parts too long for any integer type, so it passes only through
    // digit-string comparison.
    const VersionCase cases[] = {
        {"1.10", "1.9", 1},
        {"1.0", "1", 0},
        {"1.0.0", "1.0.1", -1},
        {"2", "1.99.99", 1},
        {"01.002", "1.2", 0},
        {"1.0.0.0.1", "1", 1},
        {"99999999999999999999999.1", "99999999999999999999998.9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Appcast::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result.
        EXPECT_EQ(Appcast::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2b", "v1", "1 .2", "-1"})
        EXPECT_FALSE(Appcast::isVersion(bad)) << bad;
}

TEST(AppcastTest, ReadsItemsAndPicksTheHighestVersion)
{
    const QByteArray feed = R"xml(<?xml version="1.0"?>
<rss version="2.0" xmlns:tw="https://tarnwick.app/appcast">
  <channel>
    <title>Tarnwick</title>
    <link>https://tarnwick.app</link>
    <item><title>1.9</title><link>https://tarnwick.app/releases/1.9</link>
      <enclosure url="https://tarnwick.app/d/1.9" tw:version="1.9" length="1"/></item>
    <item><title>1.10</title><link> https://tarnwick.app/releases/1.10 </link>
      <enclosure url="https://tarnwick.app/d/1.10" tw:version="1.10" tw:displayVersion="1.10 (Autumn)"/></item>
    <item><title>No version</title><enclosure url="https://tarnwick.app/d/x"/></item>
    <item><title>Bad version</title><enclosure version="1.11-beta"/></item>
    <item><title>Unsafe link</title><link>file:///etc/passwd</link><enclosure version="0.5"/></item>
  </channel>
</rss>)xml";
    auto items = Appcast::parse(feed);
    ASSERT_TRUE(items);
    // Three survive: 1.9, 1.10 and 0.5. The item with no enclosure version and the "1.11-beta"
    // item are dropped, and the file link leaves 0.5 in place with an empty page.
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0], (AppcastItem {"1.9", "1.9", QUrl("https://tarnwick.app/releases/1.9")}));
    EXPECT_TRUE((*items)[2].releasePage.isEmpty());
    auto newest = Appcast::newest(*items);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->displayVersion, "1.10 (Autumn)");
    EXPECT_EQ(newest->releasePage, QUrl("https://tarnwick.app/releases/1.10"));
    EXPECT_FALSE(Appcast::newest({}));
}

TEST(AppcastTest, RefusesWhatIsNotAFeedWithAVersion)
{
    // The fourth holds a complete item inside an unclosed document and is refused through the
    // reader's error; the last two have no valid version.
    const char* cases[] = {
        "",
        "not xml at all",
        "<html><body>404</body></html>",
        "<rss><channel><item><enclosure version=\"2.0\"/></item>",
        "<rss><channel><item><title>no enclosure</title></item></channel></rss>",
        "<rss><channel><item><enclosure version=\"two\"/></item></channel></rss>",
    };
    for (const char* text : cases)
        EXPECT_FALSE(Appcast::parse(text)) << text;
}

}

}  // namespace appcast_tests
