#pragma once

#include <HelperProtocol/HelperError.hpp>

#include <optional>
#include <string_view>

namespace tarnwick {

/// The application's own failures on the way to the helper.
enum class HelperClientError {
    noConnection = 1,
    emptyReply,
    unmountRefused,
    notEnabled,
    readTimedOut,
    handshakeTimedOut,
};

namespace HelperClientErrors {
inline constexpr std::string_view domain = "app.tarnwick.client.error";

/// The text shown to the user.
std::string_view description(HelperClientError error);
HelperError make(HelperClientError error);
/// The case an error object stands for, when it is one of these.
std::optional<HelperClientError> caseOf(const HelperError& error);
}

}
