/*
 * Writer and Reader each walk a span with their own cursor, one byte at a time and lowest byte
 * first. A header written by a sequence of Writer calls reads back through the same sequence of
 * Reader calls.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little-endian fields of fixed-size frame headers; the caller sizes the buffer for the fields it writes.
namespace tarnwick::wirecodec {

class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : m_out(out) {}
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }

private:
    // For 0x0A0B0C0D with size 4, the bytes written are 0D 0C 0B 0A.
    void put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_out[m_at++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::span<std::uint8_t> m_out;
    std::size_t m_at = 0;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : m_in(in) {}
    // Only four bytes are gathered, so the narrowing cast loses nothing.
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }

private:
    std::uint64_t get(int size)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint64_t(m_in[m_at++]) << (8 * i);
        return value;
    }
    std::span<const std::uint8_t> m_in;
    std::size_t m_at = 0;
};

} // namespace tarnwick::wirecodec
