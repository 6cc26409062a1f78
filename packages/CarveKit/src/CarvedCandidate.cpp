/*
 * Converts a CarvedCandidate to and from JSON with nlohmann::json, writing the type and confidence
 * as their raw strings. Decoding is strict: each field must be present with the exact JSON kind,
 * and an unknown string raises an error instead of falling back to a default.
 */
#include "CarveKit/CarvedCandidate.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick {

void to_json(nlohmann::json& json, const CarvedCandidate& candidate)
{
    json = nlohmann::json{
        {"offset", candidate.offset},
        {"length", candidate.length},
        {"type", rawValue(candidate.type)},
        {"confidence", rawValue(candidate.confidence)},
        {"isEmbeddedThumbnail", candidate.isEmbeddedThumbnail},
    };
}

namespace {

// A missing key throws from json.at, a non-string throws type_error 302, and a string that matches
// no enumerator throws other_error 501.
template <typename Enum> Enum decodeRaw(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be a string", &value);
    auto decoded = fromRawValue<Enum>(value.get_ref<const std::string&>());
    if (!decoded)
        throw nlohmann::json::other_error::create(501, std::string("unknown ") + key, &value);
    return *decoded;
}

std::int64_t decodeInteger(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be an integer", &value);
    return value.get<std::int64_t>();
}

}

void from_json(const nlohmann::json& json, CarvedCandidate& candidate)
{
    // The flag is checked before any field is written, but the later fields are assigned in turn,
    // so a bad type throws after offset and length have already been changed.
    const auto& flag = json.at("isEmbeddedThumbnail");
    if (!flag.is_boolean())
        throw nlohmann::json::type_error::create(302, "isEmbeddedThumbnail must be a boolean", &flag);
    candidate.offset = decodeInteger(json, "offset");
    candidate.length = decodeInteger(json, "length");
    candidate.type = decodeRaw<CarvedType>(json, "type");
    candidate.confidence = decodeRaw<Confidence>(json, "confidence");
    candidate.isEmbeddedThumbnail = flag.get<bool>();
}

}
