/*
 * Turns each HelperClientError case into a message for the user and wraps it in a HelperError
 * under this module's domain, using the case's numeric value as the code. caseOf reverses this.
 */
#include "Device/HelperClientError.hpp"

namespace tarnwick::HelperClientErrors {

std::string_view description(HelperClientError error)
{
    switch (error) {
    case HelperClientError::noConnection:
        return "Couldn't reach the Tarnwick reader service.";
    case HelperClientError::emptyReply:
        return "The reader service returned no data.";
    case HelperClientError::unmountRefused:
        return "Linux refused to unmount the card (a file may be in use).";
    case HelperClientError::notEnabled:
        return "The reader service isn't enabled yet.";
    case HelperClientError::readTimedOut:
        return "The card reader stopped responding (no data for 30s). The card or reader may be failing or "
               "extremely slow \u2014 try a different card reader or USB port (a dying card often reads fine in "
               "another reader), and make sure the card stays connected while scanning.";
    case HelperClientError::handshakeTimedOut:
        return "The reader service didn't answer.";
    }
    // Reached only for a value outside the listed cases, which then gets an empty message.
    return "";
}

HelperError make(HelperClientError error)
{
    return HelperError(std::string(domain), static_cast<std::int64_t>(error), std::string(description(error)));
}

std::optional<HelperClientError> caseOf(const HelperError& error)
{
    // Accepts only this domain and codes 1 through 6, so a code with the same number from another
    // domain never maps to a case.
    if (error.domain() != domain || error.code() < 1 || error.code() > 6)
        return std::nullopt;
    return static_cast<HelperClientError>(error.code());
}

}
