#pragma once

#include "CarveKit/CarvedType.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace tarnwick {

/// One carved file: a byte range of the source with its type and completeness.
struct CarvedCandidate {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    CarvedType type = CarvedType::jpeg;
    Confidence confidence = Confidence::intact;
    bool isEmbeddedThumbnail = false;

    std::int64_t endOffset() const { return offset + length; }
    bool operator==(const CarvedCandidate&) const = default;
};

/// Keyed record "offset", "length", "type", "confidence", "isEmbeddedThumbnail"; decoding throws
/// nlohmann::json::exception on a missing key, a wrong kind or an unknown type or confidence text.
void to_json(nlohmann::json& json, const CarvedCandidate& candidate);
void from_json(const nlohmann::json& json, CarvedCandidate& candidate);

}
