/*
 * Wraps another reader and counts each read that throws, then rethrows the same exception so
 * callers still see the failure; the count is kept under a lock.
 */
#include "Model/ErrorCountingReader.hpp"

namespace tarnwick {

Bytes ErrorCountingReader::read(std::int64_t at, std::int64_t length)
{
    try {
        return m_base->read(at, length);
    } catch (...) {
        countError();
        throw;
    }
}

std::int64_t ErrorCountingReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    try {
        return m_base->readInto(at, out);
    } catch (...) {
        countError();
        throw;
    }
}

std::int64_t ErrorCountingReader::errors() const
{
    std::lock_guard guard(m_lock);
    return m_errors;
}

void ErrorCountingReader::countError()
{
    std::lock_guard guard(m_lock);
    ++m_errors;
}

}
