#pragma once

#include "CarveKit/ByteReader.hpp"

#include <memory>
#include <mutex>

namespace tarnwick {

/// Passes reads to its base unchanged and counts those that threw; the failure still reaches the caller.
/// Short reads are not failures.
class ErrorCountingReader final : public ByteReader {
public:
    explicit ErrorCountingReader(std::shared_ptr<ByteReader> base) : m_base(std::move(base)) { }

    const std::shared_ptr<ByteReader>& base() const { return m_base; }
    std::int64_t size() const override { return m_base->size(); }
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;

    std::int64_t errors() const;

private:
    void countError();

    std::shared_ptr<ByteReader> m_base;
    mutable std::mutex m_lock;
    std::int64_t m_errors = 0;
};

}
