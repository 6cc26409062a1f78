/*
 * Computes SHA-256 digests as lowercase hex through OpenSSL's EVP interface, either over bytes in
 * memory or over a range of a ByteReader. The range is read piece by piece into one reused buffer.
 * A Sha256 object owns one digest context, takes updates and is finished once.
 */
#include "CarveKit/ContentHash.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <openssl/evp.h>

namespace tarnwick::ContentHash {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Streams bytes into one SHA-256 computation. OpenSSL fails here only when it cannot allocate.
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        // A null context or a failed init is reported as bad_alloc, as is every other OpenSSL
        // failure in this class.
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }

    void update(ByteSpan bytes)
    {
        if (!bytes.empty() && EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1)
            throw std::bad_alloc();
    }

    std::string finishHex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            throw std::bad_alloc();
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            // Each digest byte becomes two characters, high nibble first: 0x3c gives "3c".
            hex.push_back(kHex[digest[i] >> 4]);
            hex.push_back(kHex[digest[i] & 0x0F]);
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context;
};

}

std::string sha256Hex(ByteSpan bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

std::string sha256Hex(ByteReader& reader, std::int64_t offset, std::int64_t length, std::int64_t chunkSize)
{
    Sha256 hash;
    // No piece is smaller than kMinimumChunk. The buffer is one piece or the whole range,
    // whichever is smaller, and empty for a zero or negative length, which hashes no bytes.
    std::int64_t piece = std::max(chunkSize, kMinimumChunk);
    Bytes buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, piece)));
    std::int64_t at = offset;
    std::int64_t remaining = length;
    while (remaining > 0) {
        std::int64_t want = std::min(piece, remaining);
        std::int64_t got = reader.readInto(at, std::span<std::uint8_t>(buffer.data(), static_cast<std::size_t>(want)));
        // A zero or negative count ends the loop, so the digest covers only the bytes read before
        // it; exceptions from the reader propagate.
        if (got <= 0)
            break;
        hash.update(ByteSpan(buffer.data(), static_cast<std::size_t>(got)));
        at += got;
        remaining -= got;
    }
    return hash.finishHex();
}

std::string sha256Hex(ByteReader& reader, std::int64_t chunkSize)
{
    return sha256Hex(reader, 0, reader.size(), chunkSize);
}

}
