#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Ipc/Frame.hpp"

namespace tarnwick::Ipc {

/// An error as it travels: domain, code, description and the system error number when there was one.
struct ErrorInfo {
    std::string domain;
    std::int64_t code = 0;
    std::string message;
    std::optional<int> errnoValue;

    bool operator==(const ErrorInfo&) const = default;
};

/// Failures of the connection itself, with the codes callers test to tell "helper unreachable".
namespace ConnectionErrors {
inline constexpr const char* domain = "app.tarnwick.ipc.error";
inline constexpr std::int64_t interrupted = 4097;
inline constexpr std::int64_t invalid = 4099;
inline constexpr std::int64_t replyInvalid = 4101;
ErrorInfo make(std::int64_t code);
}

/// Deepest nesting of arrays and objects a message may have; deeper ones are malformed.
inline constexpr int kMaxJsonNesting = 32;

struct Request {
    std::string method;
    std::int64_t id = 0;
    nlohmann::json arguments = nlohmann::json::object();
};

/// Where a reply's bytes lie in the memory the sender shares with the receiver.
struct SharedSlice {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

/// A reply: the id of its request and any of a value, a binary part and an error. A reply whose bytes wait in
/// shared memory carries `shared` until the connection has copied them into `data`, or into the memory the
/// call named, when `copied` says how many bytes went there.
struct Reply {
    std::int64_t id = 0;
    std::optional<nlohmann::json> value;
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<ErrorInfo> error;
    std::optional<SharedSlice> shared;
    std::optional<std::size_t> copied;
};

std::string encodeRequest(const Request& request);
/// Nothing for a frame that is not a request: bad JSON, nesting beyond the limit, a missing or mistyped
/// field, a binary part.
std::optional<Request> decodeRequest(const Frame& frame);

/// The JSON half of a reply; the binary part travels beside it, so read bytes are never copied into text.
std::string encodeReplyHeader(std::int64_t id, const std::optional<nlohmann::json>& value, bool hasData,
    const std::optional<ErrorInfo>& error);
/// The JSON of a data reply whose bytes lie in shared memory.
std::string encodeSharedReplyHeader(std::int64_t id, SharedSlice slice);
/// Nothing for a malformed reply. Consumes the frame's binary part.
std::optional<Reply> decodeReply(Frame&& frame);

}
