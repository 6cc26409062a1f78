#pragma once

#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include <optional>

namespace tarnwick::tiffwalk {

struct Options {
    /// Keep a text that is empty after cleaning as "" instead of leaving the field absent.
    bool keepBlankStrings = false;
};

std::optional<TIFFFields> parse(const ByteView& view, Options options);

}
