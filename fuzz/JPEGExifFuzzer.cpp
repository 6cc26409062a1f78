/*
 * Runs arbitrary bytes through JPEGExif's details and embedded-thumbnail readers, ignoring what
 * they return.
 */
#include "MediaMeta/JPEGExif.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteSpan bytes(data, size);
    JPEGExif::details(bytes);
    JPEGExif::embeddedThumbnail(bytes);
    return 0;
}
