/*
 * Parses the same arbitrary text as an EXIF date with both FastExifDate and ExifDate, ignoring
 * what either returns.
 */
#include "MediaMeta/FastExifDate.hpp"
#include "MediaMeta/MediaMetadata.hpp"

#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    FastExifDate::parse(text);
    ExifDate::parse(text);
    return 0;
}
