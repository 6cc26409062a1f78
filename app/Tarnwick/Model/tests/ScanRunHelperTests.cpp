/*
 * Tests two helpers a scan run uses. PauseGate, driven by an injected clock, must report whether
 * it is paused, since when, and the sum of finished pauses only. ErrorCountingReader must pass
 * reads through to a wrapped ByteReader, rethrow its failures and count each one. A reader with a
 * failing sector range shows that short reads at the end are not errors, and that failures inside
 * ScanFingerprint::compute are counted like any other.
 */
#include "Model/ErrorCountingReader.hpp"
#include "Model/PauseGate.hpp"
#include "Model/ScanFingerprint.hpp"

#include <gtest/gtest.h>

namespace scan_run_helper_tests {

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

class PauseGateTest : public ::testing::Test {
protected:
    // Declared before m_gate, so the clock value is initialised before the gate is built with a
    // lambda that reads it.
    std::chrono::steady_clock::time_point m_now {100s};
    PauseGate m_gate {[this] { return m_now; }};
};

TEST_F(PauseGateTest, SumsFinishedPausesOnly)
{
    m_gate.set(true);
    m_now += 2s;
    m_gate.set(false);
    m_now += 10s;
    m_gate.set(true);
    m_now += 3s;
    // At 115 s the open pause that began at 112 s is not yet in the total, which holds only the
    // first 2 s.
    auto during = m_gate.state();
    EXPECT_TRUE(during.paused);
    EXPECT_EQ(during.pausedSince, std::chrono::steady_clock::time_point(112s));
    EXPECT_DOUBLE_EQ(during.pausedTotal.count(), 2.0);
    m_gate.set(false);
    auto after = m_gate.state();
    EXPECT_FALSE(after.paused);
    EXPECT_FALSE(after.pausedSince.has_value());
    // Closing the pause adds 115 - 112 = 3 s, giving 5 s.
    EXPECT_DOUBLE_EQ(after.pausedTotal.count(), 5.0);
}

TEST_F(PauseGateTest, RepeatedValuesChangeNothing)
{
    m_gate.set(false);
    EXPECT_FALSE(m_gate.state().paused);
    EXPECT_DOUBLE_EQ(m_gate.state().pausedTotal.count(), 0.0);
    m_gate.set(true);
    m_now += 4s;
    // A second set(true) while already paused keeps the original start, so the pause runs from 100
    // s to 105 s.
    m_gate.set(true);
    EXPECT_EQ(m_gate.state().pausedSince, std::chrono::steady_clock::time_point(100s));
    m_now += 1s;
    m_gate.set(false);
    EXPECT_DOUBLE_EQ(m_gate.state().pausedTotal.count(), 5.0);
}

// Fails every read that starts inside [failFrom, failTo).
class BadSectorReader : public ByteReader {
public:
    BadSectorReader(std::int64_t size, std::int64_t failFrom, std::int64_t failTo)
        : m_data(Bytes(static_cast<std::size_t>(size), 7)), m_failFrom(failFrom), m_failTo(failTo)
    {
    }
    std::int64_t size() const override { return m_data.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Only the start offset is checked, so a read that starts before failFrom and runs into
        // the range succeeds.
        if (at >= m_failFrom && at < m_failTo)
            throw ByteReaderError::readFailed(at, 5);
        return m_data.read(at, length);
    }

private:
    DataByteReader m_data;
    std::int64_t m_failFrom;
    std::int64_t m_failTo;
};

TEST(ErrorCountingReaderTest, CountsThrownReadsOnlyAndPassesThemOn)
{
    ErrorCountingReader reader(std::make_shared<BadSectorReader>(4096, 1024, 2048));
    EXPECT_EQ(reader.size(), 4096);
    // The read is clipped at the end, 4096 - 4000 = 96 bytes, and a read at the end returns
    // nothing; neither counts as an error.
    EXPECT_EQ(reader.read(4000, 500).size(), 96u);
    EXPECT_TRUE(reader.read(4096, 10).empty());
    EXPECT_EQ(reader.errors(), 0);

    EXPECT_THROW(reader.read(1024, 16), ByteReaderError);
    std::uint8_t buffer[16];
    EXPECT_THROW(reader.readInto(1500, buffer), ByteReaderError);
    // A good readInto fills the whole 16-byte buffer and returns its length.
    EXPECT_EQ(reader.readInto(0, buffer), 16);
    EXPECT_EQ(reader.errors(), 2);
}

TEST(ErrorCountingReaderTest, FingerprintFailuresCountWithTheScansOwn)
{
    const std::int64_t size = 2'000'000;
    auto offsets = ScanFingerprint::offsets(size);
    ErrorCountingReader reader(std::make_shared<BadSectorReader>(size, offsets[5], offsets[5] + 1));
    EXPECT_FALSE(ScanFingerprint::compute(reader, size).has_value());
    // The single throwing sample read is counted, and compute stops there, so no later sample adds
    // to the count.
    EXPECT_EQ(reader.errors(), 1);
    EXPECT_THROW(reader.read(offsets[5], 512), ByteReaderError);
    EXPECT_EQ(reader.errors(), 2);
}

}

}  // namespace scan_run_helper_tests
