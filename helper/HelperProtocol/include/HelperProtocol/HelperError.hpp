#pragma once

#include <CarveKit/ByteReader.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// An error object as it crosses the connection: a domain, a code, a description and the system error
/// number when a system call failed. Helper failures, connection failures and client failures share it.
class HelperError : public SourceError {
public:
    HelperError(std::string domain, std::int64_t code, std::string description,
        std::optional<int> errnoValue = std::nullopt);

    const std::string& domain() const { return m_domain; }
    std::int64_t code() const { return m_code; }
    const std::string& description() const { return m_description; }
    std::optional<int> errnoValue() const { return m_errnoValue; }

    bool operator==(const HelperError& other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && m_description == other.m_description
            && m_errnoValue == other.m_errnoValue;
    }

private:
    std::string m_domain;
    std::int64_t m_code;
    std::string m_description;
    std::optional<int> m_errnoValue;
};

/// The helper's own failures. There are no codes 0 and 1.
enum class HelperErrorCode : int {
    diskNotFound = 2,
    notExternal = 3,
    openFailed = 4,
    readFailed = 5,
    badHandle = 6,
    unmountFailed = 7,
    invalidArgument = 8,
};

namespace HelperErrors {
inline constexpr std::string_view domain = "app.tarnwick.helper.error";

/// Nothing for a number outside 2...8.
std::optional<HelperErrorCode> fromRawValue(std::int64_t raw);
inline int rawValue(HelperErrorCode code) { return static_cast<int>(code); }

/// The message, and with a non-zero errno " — ", strerror, " (errno N)" appended and errno kept.
HelperError error(HelperErrorCode code, std::string_view message, int errnoValue = 0);
}

}
