/*
 * Builds recovered-file names from media metadata. A UTC capture time becomes a
 * "YYYY-MM-DD_HHMMSS" stamp, a cleaned camera model is appended after "_", and the candidate's
 * type supplies the extension. Without a capture date, the name falls back to "Recovered_" plus a
 * zero-padded index. The model is cut to whatever room the name limit leaves once the stamp, the
 * separators, the suffix reserve and the extension are counted.
 */
#include "MediaMeta/Namer.hpp"

#include "Text.hpp"

#include <charconv>

namespace tarnwick::Namer {

namespace {

bool isKept(char c)
{
    // Only ASCII letters, digits and '-' survive. A byte of 0x80 or more fails every range here,
    // so each non-ASCII lead byte turns into '_'.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Every scalar outside the kept set becomes one "_", runs of "_" collapse and the ends lose theirs.
std::string cleanedModel(std::string_view model)
{
    // Example: "  Café X " trims to "Café X". The two bytes of é give one '_' and the space gives
    // another, which collapses into it, so the result is "Caf_X".
    std::string trimmed = text::trimmedWhitespace(text::repairedUtf8(model));
    std::string out;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        char c = trimmed[i];
        auto byte = static_cast<unsigned char>(c);
        // Continuation bytes belong to the scalar whose lead byte already gave its "_".
        if (byte >= 0x80 && byte < 0xC0)
            continue;
        char kept = isKept(c) ? c : '_';
        if (kept == '_' && !out.empty() && out.back() == '_')
            continue;
        out.push_back(kept);
    }
    std::size_t start = out.find_first_not_of('_');
    if (start == std::string::npos)
        return {};
    std::size_t end = out.find_last_not_of('_');
    return out.substr(start, end - start + 1);
}

// Zero-pads to `width` with the sign counted in it: 42 at width 6 gives "000042", and -5 at width
// 6 gives "-00005".
void appendNumber(std::string& out, std::int64_t value, int width)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = value < 0;
    if (negative) {
        out.push_back('-');
        digits.remove_prefix(1);
    }
    // "%06d" counts the sign in the width.
    for (auto length = digits.size() + (negative ? 1 : 0); length < static_cast<std::size_t>(width); ++length)
        out.push_back('0');
    out.append(digits);
}

}

std::string stamp(UtcTime time)
{
    CivilDateTime civil = CivilTime::civilDateTime(time);
    std::string out;
    appendNumber(out, civil.year, 4);
    out.push_back('-');
    appendNumber(out, civil.month, 2);
    out.push_back('-');
    appendNumber(out, civil.day, 2);
    out.push_back('_');
    appendNumber(out, civil.hour, 2);
    appendNumber(out, civil.minute, 2);
    appendNumber(out, civil.second, 2);
    return out;
}

std::optional<std::string> base(const MediaMetadata& metadata, std::string_view extension)
{
    if (!metadata.captureDate)
        return std::nullopt;
    std::string result = stamp(*metadata.captureDate);
    if (!metadata.cameraModel || metadata.cameraModel->empty())
        return result;
    std::string model = cleanedModel(*metadata.cameraModel);
    // A hostile model must not push the name past what a file system takes.
    std::size_t fixed = result.size() + 1 + kSuffixReserve + 1 + extension.size();
    // If the stamp, the two separators, kSuffixReserve and the extension already reach
    // kMaxNameBytes, room is 0 and the model is dropped entirely, leaving the bare stamp.
    std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    if (model.size() > room) {
        model.resize(room);
        // Cutting can leave a '_' at the new end; it is stripped so the stamp is never followed by
        // a dangling separator.
        while (!model.empty() && model.back() == '_')
            model.pop_back();
    }
    if (model.empty())
        return result;
    return result + "_" + model;
}

std::string name(const CarvedCandidate& candidate, const MediaMetadata& metadata, std::int64_t fallbackIndex)
{
    std::string_view extension = fileExtension(candidate.type);
    // base fails only when there is no capture date. The index then numbers the file instead:
    // index 7 gives "Recovered_000007." plus the extension.
    if (auto stem = base(metadata, extension))
        return *stem + "." + std::string(extension);
    std::string out = "Recovered_";
    appendNumber(out, fallbackIndex, 6);
    return out + "." + std::string(extension);
}

}
