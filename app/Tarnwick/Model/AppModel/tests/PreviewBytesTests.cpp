/*
 * Checks that AppModel's preview read splits a find longer than one read request into pieces,
 * stops at the caller's cap, and keeps the bytes it has when a later read fails. A fake reader
 * serves a byte pattern tied to each absolute offset, and it throws on reads that are too long or
 * that start too far in. The fixture builds a fresh model, swaps the fake reader in through the
 * test access helper, and runs the Qt event loop until the preview's answer callback fires.
 */
#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "Settings/Settings.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

namespace tarnwick::preview_bytes_tests {
namespace {

/// A source whose byte at i is i mod 253 that refuses any single read longer than `limit`, as the disk
/// helper refuses large requests, and fails every read at or past `failFrom`.
class LimitedReader final : public ByteReader {
public:
    LimitedReader(std::int64_t size, std::int64_t limit, std::int64_t failFrom = INT64_MAX)
        : m_size(size), m_limit(limit), m_failFrom(failFrom) { }
    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // The length check is what makes the model split its reads: any request longer than one
        // piece throws instead of returning a short read.
        if (length > m_limit || at >= m_failFrom)
            throw ByteReaderError::readFailed(at, 22);
        // Clamps the result to what is left before m_size, and to zero at or past the end; for
        // example, size 1010, at 1000 and length 100 give 10 bytes.
        Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(length, m_size - at))));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((at + static_cast<std::int64_t>(i)) % 253);
        return bytes;
    }

private:
    std::int64_t m_size;
    std::int64_t m_limit;
    std::int64_t m_failFrom;
};

class PreviewBytesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv, so they are static and outlive
        // SetUp; the one instance stays for every later test.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "AppModelTests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        AppModel::Dependencies dependencies;
        // Settings and database live in this test's temporary folder, so tests share no stored
        // state.
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
        dependencies.databasePath = m_folder.file("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
    }

    // Returns whatever the callback handed over, or nothing if it gave nothing; if no answer comes
    // within 60 seconds, the EXPECT fails and the result stays empty.
    std::optional<Bytes> previewBytes(std::shared_ptr<ByteReader> reader, const CarvedItem& find, std::int64_t cap)
    {
        AppModelTestAccess::setReaders(*m_model, std::move(reader));
        bool arrived = false;
        std::optional<Bytes> bytes;
        m_model->previewBytes(find, cap, [&](std::optional<Bytes> answer) {
            arrived = true;
            bytes = std::move(answer);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return arrived; }, 60'000));
        return bytes;
    }

    test::TempDir m_folder;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(PreviewBytesTest, StillLongerThanOneRequestIsReadInPiecesUpToTheCap)
{
    constexpr std::int64_t kPiece = AppModel::kPreviewReadPiece;
    const std::int64_t findOffset = 1000;
    CarvedItem find;
    // Two full pieces plus 12,345 bytes, so the whole find needs three reads and the last one is
    // short.
    find.candidate = CarvedCandidate{findOffset, 2 * kPiece + 12'345, CarvedType::jpeg};
    auto reader = std::make_shared<LimitedReader>(findOffset + find.candidate.length, kPiece);

    auto whole = previewBytes(reader, find, 268'435'456);
    ASSERT_TRUE(whole);
    ASSERT_EQ(static_cast<std::int64_t>(whole->size()), find.candidate.length);
    // Checks the first byte, both sides of the first piece boundary and the last byte; index at
    // must hold (1000 + at) % 253.
    for (std::int64_t at : {std::int64_t{0}, kPiece - 1, kPiece, 2 * kPiece + 12'344})
        EXPECT_EQ((*whole)[static_cast<std::size_t>(at)], (findOffset + at) % 253) << at;

    // A cap of one piece plus 7 must stop the read after 7 bytes of the second piece.
    auto capped = previewBytes(reader, find, kPiece + 7);
    ASSERT_TRUE(capped);
    EXPECT_EQ(static_cast<std::int64_t>(capped->size()), kPiece + 7);

    // A failure after the first piece keeps what came; a failure at once gives nothing.
    auto cut = previewBytes(std::make_shared<LimitedReader>(findOffset + find.candidate.length, kPiece, findOffset + kPiece),
                            find, 268'435'456);
    // Reads from offset 1000 + kPiece onward fail, so only the first piece arrives.
    ASSERT_TRUE(cut);
    EXPECT_EQ(static_cast<std::int64_t>(cut->size()), kPiece);
    EXPECT_FALSE(previewBytes(std::make_shared<LimitedReader>(findOffset + 10, kPiece, 0), find, 100));
}

}
}
