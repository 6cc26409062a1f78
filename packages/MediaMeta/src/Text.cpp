/*
 * Repairs byte strings into well-formed UTF-8 and trims Unicode white space. repairedUtf8
 * validates one sequence at a time with sequenceLength and swaps each ill-formed stretch for a
 * single replacement sequence. trimmedWhitespace decodes scalars with scalarAt and keeps the span
 * from the first to the last non-white scalar.
 */
#include "Text.hpp"

#include <cstdint>

namespace tarnwick::text {

namespace {

// Appended once for each ill-formed subpart, three bytes each time.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at` (Unicode table 3-7), or 0 with `bad` set to the length of
// the maximal ill-formed subpart to replace.
std::size_t sequenceLength(std::string_view s, std::size_t at, std::size_t& bad)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(at);
    bad = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length;
    // Second-byte bounds: E0 needs A0..BF and F0 needs 90..BF to exclude overlong forms, ED stops
    // at 9F to exclude surrogates, and F4 stops at 8F to stay within U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes are each a one-byte ill-formed subpart.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= s.size())
            return 0;
        std::uint8_t b = byte(at + i);
        std::uint8_t lo = i == 1 ? low : 0x80;
        std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
        // bad grows with each accepted continuation byte. Example: E2 82 41 accepts 82, fails on
        // 41, and returns 0 with bad 2, so one replacement covers E2 82 and 41 is read next.
        bad = i + 1;
    }
    return length;
}

// Decodes one scalar of valid UTF-8 at `at`; `length` receives its byte count.
char32_t scalarAt(std::string_view s, std::size_t at, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i])); };
    char32_t lead = byte(at);
    std::size_t expected = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Ill-formed input never reads past the end; a cut sequence is simply not white space.
    if (lead < 0x80 || expected > s.size() - at) {
        length = 1;
        return lead < 0x80 ? lead : 0xFFFD;
    }
    if (lead < 0xE0) {
        length = 2;
        return (lead & 0x1F) << 6 | (byte(at + 1) & 0x3F);
    }
    if (lead < 0xF0) {
        length = 3;
        return (lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
    }
    length = 4;
    return (lead & 0x07) << 18 | (byte(at + 1) & 0x3F) << 12 | (byte(at + 2) & 0x3F) << 6 | (byte(at + 3) & 0x3F);
}

// Example: C2 A0 decodes to 0xA0 and counts as white space.
bool isWhitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

}

std::string repairedUtf8(std::string_view bytes)
{
    std::string out;
    // The output can outgrow the input, since one bad byte becomes three.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 1;
        std::size_t length = sequenceLength(bytes, at, bad);
        if (length == 0) {
            out += kReplacement;
            at += bad;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}

std::string trimmedWhitespace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t end = 0;
    bool seenContent = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 1;
        char32_t c = scalarAt(text, at, length);
        if (!isWhitespace(c)) {
            if (!seenContent)
                start = at;
            seenContent = true;
            end = at + length;
        }
        at += length;
    }
    // Example: " Hi " followed by U+3000 keeps "Hi"; text made only of white space yields an empty
    // string.
    return seenContent ? std::string(text.substr(start, end - start)) : std::string();
}

}
