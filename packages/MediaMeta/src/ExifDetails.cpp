/*
 * Formats a photo's exposure settings as display text. fixed and integerText wrap std::to_chars.
 * trimmedDecimal writes f-numbers and long exposures, and shutter turns short exposures into
 * "1/N". settingsLine joins the parts that are present with a middle dot.
 */
#include "MediaMeta/ExifDetails.hpp"

#include <charconv>
#include <cmath>

namespace tarnwick {

namespace {

// 2^63: the first double that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9'223'372'036'854'775'808.0;

std::string fixed(double value, int precision)
{
    // 400 bytes hold any finite double in fixed notation with one decimal: at most 309 integer
    // digits, plus sign, point and digit.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc())
        return {};
    return std::string(buffer, end);
}

std::string integerText(std::int64_t value)
{
    // Any int64 fits in 20 characters, so to_chars cannot run out of room and its error code is
    // not checked.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

}

namespace ExifFormat {

std::string trimmedDecimal(double value)
{
    if (value < 1'000'000'000.0) {
        // One decimal is rounded, then a trailing ".0" is dropped: 2.8 gives "2.8", 8.0 gives "8",
        // and 4.96 gives "5.0", which becomes "5".
        std::string text = fixed(value, 1);
        if (text.ends_with(".0"))
            text.resize(text.size() - 2);
        return text;
    }
    // Written from the double itself: the integer part of a huge value does not fit any integer type.
    return fixed(std::trunc(value), 0);
}

std::optional<std::string> shutter(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    if (seconds < 1) {
        double reciprocal = 1 / seconds;
        if (!std::isfinite(reciprocal))
            return std::nullopt;
        double nearest = std::round(reciprocal);
        // Below one second the value is shown as 1/N when the reciprocal is at least 3 or within
        // 1% of a whole number. 0.004 gives "1/250" and 0.5 gives "1/2", but 0.4 (reciprocal 2.5)
        // falls through to "0.4s".
        if (reciprocal >= 3 || std::fabs(reciprocal - nearest) < 0.01 * reciprocal) {
            // Rounded reciprocals of 2^63 or more cannot be cast to int64, so they are written
            // from the double.
            if (nearest < kInt64Limit)
                return "1/" + integerText(static_cast<std::int64_t>(nearest));
            return "1/" + fixed(nearest, 0);
        }
    }
    return trimmedDecimal(seconds) + "s";
}

}

bool ExifDetails::isEmpty() const
{
    return !captureDate && !cameraMake && !cameraModel && !lensModel && !exposureTime && !fNumber && !iso
        && !pixelWidth && !pixelHeight;
}

std::optional<std::string> ExifDetails::settingsLine() const
{
    std::string line;
    // Example: 0.004 s, f 2.8 and ISO 200 give "1/250 · f/2.8 · ISO 200".
    auto add = [&line](const std::string& part) {
        if (!line.empty())
            line += " \u00B7 ";
        line += part;
    };
    if (exposureTime) {
        if (auto text = ExifFormat::shutter(*exposureTime))
            add(*text);
    }
    // f-numbers outside 0...10000, and non-finite ones, are left out.
    if (fNumber && std::isfinite(*fNumber) && *fNumber > 0 && *fNumber < 10'000)
        add("f/" + ExifFormat::trimmedDecimal(*fNumber));
    if (iso && *iso >= 1)
        add("ISO " + integerText(*iso));
    if (line.empty())
        return std::nullopt;
    return line;
}

}
