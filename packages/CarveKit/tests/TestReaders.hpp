/*
 * Wraps another reader for tests: it passes size and both read forms through, adds each read's
 * returned byte count to a running total and a list, and can throw a read failure for any read
 * whose clamped end passes a set offset.
 */
#pragma once

#include "CarveKit/ByteReader.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick::test {

/// Counts what is read through it, and fails every read that reaches `failFrom` or beyond.
class MeteringReader final : public ByteReader {
public:
    explicit MeteringReader(ByteReader& inner, std::int64_t failFrom = INT64_MAX) : m_inner(inner), m_failFrom(failFrom) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        check(at, length);
        Bytes bytes = m_inner.read(at, length);
        bytesRead += static_cast<std::int64_t>(bytes.size());
        readSizes.push_back(static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        check(at, static_cast<std::int64_t>(out.size()));
        std::int64_t count = m_inner.readInto(at, out);
        bytesRead += count;
        readSizes.push_back(count);
        return count;
    }

    std::int64_t bytesRead = 0;
    std::vector<std::int64_t> readSizes;

private:
    void check(std::int64_t at, std::int64_t length)
    {
        // The end is clamped to the source size, so with size 100 and failFrom 95, a read of 20 at
        // 90 ends at 100 and throws, while a read of 5 at 90 ends at 95 and passes.
        std::int64_t end = at + std::min(length, m_inner.size() - at);
        // Empty reads and reads starting at or past the end never throw, so they still reach the
        // inner reader.
        if (length > 0 && at < m_inner.size() && end > m_failFrom)
            throw ByteReaderError::readFailed(at, 5);
    }

    ByteReader& m_inner;
    std::int64_t m_failFrom;
};

}
