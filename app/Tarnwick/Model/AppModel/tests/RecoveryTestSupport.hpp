/*
 * Helpers for the recovery tests. waitFor pumps the Qt event loop until a condition holds.
 * readText and textLines turn a written file into its lines. GateReader wraps another ByteReader
 * and parks any read that starts exactly at one offset until open() is called, so a test can wait
 * for reached(), act while a copy is stalled, and then let it go on.
 */
#pragma once

#include "CarveKit/ByteReader.hpp"
#include "TestSupport/Fixtures.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::test {

/// Processes events until `condition` holds; false when it never does within a generous limit.
template <typename Condition> bool waitFor(Condition condition)
{
    // Gives up after 60 seconds; each pass processes events for at most 20 ms, so the condition is
    // checked again often.
    QDeadlineTimer deadline(60'000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline std::string readText(const std::filesystem::path& path)
{
    Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> result;
    std::stringstream stream(text);
    // getline drops each '\n', and a final newline adds no empty entry, so a header plus eight
    // rows gives nine lines.
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

/// Holds the first read that starts at `gateOffset` until the gate opens.
class GateReader final : public ByteReader {
public:
    GateReader(std::shared_ptr<ByteReader> inner, std::int64_t gateOffset)
        : m_inner(std::move(inner))
        , m_gateOffset(gateOffset)
    {
    }
    std::int64_t size() const override { return m_inner->size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Only the exact start offset is gated; a read that starts earlier and runs over the
        // offset passes straight through.
        if (at == m_gateOffset) {
            std::unique_lock lock(m_mutex);
            // m_reached is set and announced before waiting, so the test thread polling reached()
            // can see that the reader is parked. The predicate guards against spurious wakeups,
            // and once m_open is set, later reads at the offset do not stop.
            m_reached = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return m_inner->read(at, length);
    }
    bool reached()
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::shared_ptr<ByteReader> m_inner;
    std::int64_t m_gateOffset;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

}
