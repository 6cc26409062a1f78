/*
 * Converts requests, replies and their errors between structs and JSON text. Every decoder answers
 * with nothing rather than throwing: parseObject first bounds the nesting by scanning the raw
 * text, then parses without exceptions and insists on an object, and each field is type-checked as
 * it is read. Reply headers carry only a hasData flag for the binary part, which decodeReply moves
 * out of the frame.
 */
#include "Ipc/Message.hpp"

namespace tarnwick::Ipc {

namespace ConnectionErrors {

// Any code other than interrupted and replyInvalid, invalid included, gets the generic text.
ErrorInfo make(std::int64_t code)
{
    switch (code) {
    case interrupted:
        return ErrorInfo{domain, code, "The connection to the helper was interrupted.", std::nullopt};
    case replyInvalid:
        return ErrorInfo{domain, code, "The helper sent an invalid reply.", std::nullopt};
    default:
        return ErrorInfo{domain, code, "The connection to the helper is invalid.", std::nullopt};
    }
}

}

namespace {

// Only integer JSON numbers pass, so 1.5 is refused; an unsigned value above INT64_MAX, such as
// 2^63, is refused instead of wrapping to a negative number.
std::optional<std::int64_t> integerField(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<ErrorInfo> decodeError(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    auto domain = json.find("domain");
    auto message = json.find("message");
    auto code = integerField(json, "code");
    if (domain == json.end() || !domain->is_string() || message == json.end() || !message->is_string() || !code)
        return std::nullopt;
    ErrorInfo error{domain->get<std::string>(), *code, message->get<std::string>(), std::nullopt};
    // errno is optional, but when present it must be an integer within int range; the string "5"
    // makes the whole error, and so the reply, invalid.
    if (json.contains("errno")) {
        auto errnoValue = integerField(json, "errno");
        if (!errnoValue || *errnoValue < INT32_MIN || *errnoValue > INT32_MAX)
            return std::nullopt;
        error.errnoValue = static_cast<int>(*errnoValue);
    }
    return error;
}

// True when arrays and objects nest no deeper than `limit`; strings are skipped with their escapes.
bool nestingWithin(const std::string& text, int limit)
{
    // Depth rises at each opening bracket outside a string, so {"a":[1]} peaks at 2; a backslash
    // inside a string skips the next character, so an escaped quote does not end the string.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > limit)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

std::optional<nlohmann::json> parseObject(const std::string& text)
{
    // The parser and the copies of its result recurse per level; a hostile peer must not exhaust the stack.
    if (!nestingWithin(text, kMaxJsonNesting))
        return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

}

std::string encodeRequest(const Request& request)
{
    return nlohmann::json{{"method", request.method}, {"id", request.id}, {"arguments", request.arguments}}.dump();
}

std::optional<Request> decodeRequest(const Frame& frame)
{
    if (!frame.binary.empty())
        return std::nullopt;
    auto json = parseObject(frame.json);
    if (!json)
        return std::nullopt;
    auto method = json->find("method");
    auto id = integerField(*json, "id");
    if (method == json->end() || !method->is_string() || !id)
        return std::nullopt;
    Request request{method->get<std::string>(), *id, nlohmann::json::object()};
    // Absent arguments stay an empty object; present ones must be an object.
    if (auto arguments = json->find("arguments"); arguments != json->end()) {
        if (!arguments->is_object())
            return std::nullopt;
        request.arguments = *arguments;
    }
    return request;
}

std::string encodeReplyHeader(std::int64_t id, const std::optional<nlohmann::json>& value, bool hasData,
    const std::optional<ErrorInfo>& error)
{
    // id and hasData are always written; value and error only when set.
    nlohmann::json json{{"id", id}, {"hasData", hasData}};
    if (value)
        json["value"] = *value;
    if (error) {
        nlohmann::json errorJson{{"domain", error->domain}, {"code", error->code}, {"message", error->message}};
        if (error->errnoValue)
            errorJson["errno"] = *error->errnoValue;
        json["error"] = std::move(errorJson);
    }
    // Messages may carry bytes from a device name or a system string; never let them make the reply throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encodeSharedReplyHeader(std::int64_t id, SharedSlice slice)
{
    return nlohmann::json{{"id", id}, {"hasData", true}, {"shared", {{"offset", slice.offset}, {"length", slice.length}}}}
        .dump();
}

std::optional<Reply> decodeReply(Frame&& frame)
{
    auto json = parseObject(frame.json);
    if (!json)
        return std::nullopt;
    auto id = integerField(*json, "id");
    if (!id)
        return std::nullopt;
    Reply reply;
    reply.id = *id;
    bool hasData = false;
    // A missing hasData means false.
    if (auto found = json->find("hasData"); found != json->end()) {
        if (!found->is_boolean())
            return std::nullopt;
        hasData = found->get<bool>();
    }
    // Binary bytes without the flag are refused, while the flag without bytes yields empty data.
    if (!hasData && !frame.binary.empty())
        return std::nullopt;
    if (hasData)
        reply.data = std::move(frame.binary);
    if (auto found = json->find("value"); found != json->end())
        reply.value = *found;
    if (auto found = json->find("error"); found != json->end()) {
        reply.error = decodeError(*found);
        if (!reply.error)
            return std::nullopt;
    }
    // A shared slice needs hasData and no binary bytes, and only negative numbers are refused
    // here; whether the slice fits the mapped memory is checked where the slice is read.
    if (auto found = json->find("shared"); found != json->end()) {
        if (!hasData || !frame.binary.empty() || !found->is_object())
            return std::nullopt;
        auto offset = integerField(*found, "offset");
        auto length = integerField(*found, "length");
        if (!offset || !length || *offset < 0 || *length < 0)
            return std::nullopt;
        reply.shared = SharedSlice{*offset, *length};
    }
    return reply;
}

}
