#pragma once

#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "ResultsScreen/ResultsView.hpp"
#include "Settings/Settings.hpp"
#include "System/QuickLookPresenter.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::test {

/// A baseline JPEG of `width` × `height` with an EXIF block holding the capture time ("2024:06:03 14:05:00")
/// and the camera model, each left out when empty.
Bytes photoWithExif(int width, int height, std::uint64_t seed, const std::string& taken, const std::string& model);

/// What the shared card holds: photos of 2024-06-03 (Canon EOS R5, 9 whole and 3 cut short, found as
/// partial), 2024-06-01 (NIKON D850, 4 and a copy of one of them), 2023-12-24 (Canon EOS R5, 4), and 6
/// without date or camera.
struct CardPlan {
    static constexpr int kFinds = 9 + 3 + 4 + 1 + 4 + 6;
    static constexpr int kDuplicates = 1;
    static constexpr int kPartial = 3;
    static constexpr int kUndated = 6;
};

/// The card every screen test scans, written once per test run.
const std::filesystem::path& sharedCard();

/// Bytes read through a reader whose scan-sized reads from `holdAt` on wait until release(): a scan of it
/// stays running with what it found before that offset.
class HeldReader final : public ByteReader {
public:
    HeldReader(Bytes bytes, std::int64_t holdAt) : m_bytes(std::move(bytes)), m_holdAt(holdAt) { }
    ~HeldReader() override { release(); }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    Bytes read(std::int64_t at, std::int64_t length) override;
    void release();

private:
    Bytes m_bytes;
    std::int64_t m_holdAt;
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_open = false;
};

/// An app model on a temporary settings file and database whose Quick Look only remembers the file.
class ResultsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Scans `image` to its end and waits for the results and for duplicate marking.
    void scan(const std::filesystem::path& image, bool expectDuplicates = true);
    /// Scans the shared card.
    void scanCard() { scan(sharedCard()); }
    /// Starts a scan of `bytes` (the shared card when empty) that holds at `holdAt` until the returned reader
    /// is released.
    std::shared_ptr<HeldReader> startHeldScan(std::int64_t holdAt, Bytes bytes = {});
    /// A fresh results screen, shown at a fixed size.
    std::unique_ptr<ResultsView> makeView(QSize size = QSize(1100, 720));

    TempDir m_folder{"tarnwick-results"};
    std::shared_ptr<HeldReader> m_held;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<QuickLookPresenter> m_quickLook = std::make_shared<QuickLookPresenter>(nullptr);
    std::unique_ptr<AppModel> m_model;

private:
    QByteArray m_oldCache;
    bool m_hadCache = false;
};

}
