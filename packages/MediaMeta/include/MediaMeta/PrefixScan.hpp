#pragma once

#include "CarveKit/ByteReader.hpp"

#include <utility>

namespace tarnwick {

/// Result of looking for an embedded JPEG preview in a file's first bytes.
class PrefixScan {
public:
    enum class Kind { found, needsMoreBytes, notFound };

    /// The preview's bytes, a copy that starts with FF D8.
    static PrefixScan found(Bytes preview) { return PrefixScan(Kind::found, std::move(preview)); }
    /// The prefix ended before the answer was known; a longer one may hold the preview.
    static PrefixScan needsMoreBytes() { return PrefixScan(Kind::needsMoreBytes, {}); }
    /// No usable preview, however many bytes are read.
    static PrefixScan notFound() { return PrefixScan(Kind::notFound, {}); }

    Kind kind() const { return m_kind; }
    /// The preview's bytes for `found`; null otherwise.
    const Bytes* data() const { return m_kind == Kind::found ? &m_bytes : nullptr; }

    bool operator==(const PrefixScan&) const = default;

private:
    PrefixScan(Kind kind, Bytes bytes)
        : m_kind(kind)
        , m_bytes(std::move(bytes))
    {
    }

    Kind m_kind;
    Bytes m_bytes;
};

}
