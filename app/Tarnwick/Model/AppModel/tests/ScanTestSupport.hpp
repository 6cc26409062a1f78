#pragma once

#include "CarveKit/ByteReader.hpp"
#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "Model/ScanDatabase.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::test {

using namespace std::chrono_literals;

constexpr std::int64_t kChunk = kScanChunkSize;

/// A steady clock that moves only when the test moves it.
class ManualClock {
public:
    AppModel::SteadyClock function()
    {
        return [now = m_now] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load())); };
    }
    void set(std::chrono::duration<double> since)
    {
        m_now->store(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    }

private:
    std::shared_ptr<std::atomic<std::int64_t>> m_now = std::make_shared<std::atomic<std::int64_t>>(0);
};

/// An image in memory whose first scan-sized read at or past `holdAt` waits until the test releases it, so
/// that the test acts while the worker stands at a known offset. Fingerprint samples never wait.
class GatedReader final : public ByteReader {
public:
    GatedReader(Bytes bytes, std::int64_t holdAt) : m_bytes(std::move(bytes)), m_holdAt(holdAt) { }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }

    /// Called on every read, on the reading thread.
    std::function<void()> onRead;

    Bytes read(std::int64_t at, std::int64_t length) override
    {
        if (onRead)
            onRead();
        holdIfDue(at, length);
        if (at < 0)
            throw ByteReaderError::negativeOffset(at);
        if (at >= size() || length <= 0)
            return {};
        auto end = static_cast<std::size_t>(std::min(size(), at + length));
        return Bytes(m_bytes.begin() + at, m_bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }

    void waitUntilHeld()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    bool isReleased()
    {
        std::lock_guard guard(m_lock);
        return m_released;
    }

private:
    void holdIfDue(std::int64_t at, std::int64_t length)
    {
        std::unique_lock guard(m_lock);
        if (m_held || at < m_holdAt || length <= 65'536)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_released; });
    }

    Bytes m_bytes;
    std::int64_t m_holdAt;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

/// Delivers the hops already posted: called once the worker that posts them has ended, so that a check
/// that nothing late lands needs no waiting.
inline void drainHops()
{
    // A delivered hop may post another (a scan's end starts duplicate detection's bookkeeping).
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

/// A model on a temporary settings file and database, a recording sleep inhibitor and a manual clock.
class ScanModelTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    std::unique_ptr<AppModel> makeModel(bool strip = false)
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "settings.json").string()));
        dependencies.sleepInhibitor = m_inhibitor;
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        dependencies.clock = m_clock.function();
        // The thumbnail service starts with the first tile it is asked for, which busy cores or a cold disk
        // can make slower than the half second the application grants; the strip would then end.
        dependencies.stripAnswerTimeout = std::chrono::milliseconds(60'000);
        auto model = std::make_unique<AppModel>(std::move(dependencies));
        model->setShowJustFound(strip);
        return model;
    }

    /// Two copies of one photo in the first chunk and a different one after the second chunk begins.
    static DiskImageBuilder threePhotoImage()
    {
        DiskImageBuilder image(kChunk + 524'288);
        const Bytes photo = encodeJpeg(96, 64, 1);
        image.place(4096, photo);
        image.place(1'048'576, photo);
        image.place(kChunk + 65'536, encodeJpeg(80, 60, 2));
        return image;
    }

    static DiskImageSource imageSource(const std::filesystem::path& url, std::int64_t size)
    {
        return DiskImageSource{QUuid::createUuid(), url, size};
    }

    std::optional<SavedScan> stored(AppModel& model, const ScanSource& source)
    {
        return AppModelTestAccess::database(model).load(identityKey(source));
    }

    /// Once the worker has ended, the database holds the scan as incomplete with `finds` finds.
    void expectStoredIncomplete(AppModel& model, const ScanSource& source, std::size_t finds)
    {
        AppModelTestAccess::waitUntilScanWorkerEnds(model);
        auto saved = stored(model, source);
        ASSERT_TRUE(saved);
        EXPECT_FALSE(saved->meta.isComplete);
        EXPECT_EQ(saved->items.size(), finds);
    }

    TempFolder m_folder;
    ManualClock m_clock;
    std::shared_ptr<RecordingSleepInhibitor> m_inhibitor = std::make_shared<RecordingSleepInhibitor>();
};

}
