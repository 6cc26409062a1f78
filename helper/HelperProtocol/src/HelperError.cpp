/*
 * Builds the helper's error values, each carrying a domain, a numeric code, a description (also
 * used as the exception message) and an optional errno, plus helpers that map raw codes back to
 * HelperErrorCode and add system error text.
 */
#include "HelperProtocol/HelperError.hpp"

#include <cstring>

namespace tarnwick {

HelperError::HelperError(std::string domain, std::int64_t code, std::string description, std::optional<int> errnoValue)
    : SourceError(description)
    , m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_errnoValue(errnoValue)
{
}

namespace HelperErrors {

std::optional<HelperErrorCode> fromRawValue(std::int64_t raw)
{
    // Only raw values 2 through 8 map to a code; 0, 1 and 9 all give nothing.
    if (raw < 2 || raw > 8)
        return std::nullopt;
    return static_cast<HelperErrorCode>(raw);
}

HelperError error(HelperErrorCode code, std::string_view message, int errnoValue)
{
    std::string description(message);
    // errno 0 means no system error, so the description stays the bare message and errnoValue
    // stays empty; otherwise ENOENT, say, gives "open failed — <strerror text> (errno 2)".
    if (errnoValue == 0)
        return HelperError(std::string(domain), rawValue(code), std::move(description));
    description += " \u2014 ";
    description += std::strerror(errnoValue);
    description += " (errno " + std::to_string(errnoValue) + ")";
    return HelperError(std::string(domain), rawValue(code), std::move(description), errnoValue);
}

}

}
