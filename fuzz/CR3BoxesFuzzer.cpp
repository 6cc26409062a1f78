/*
 * Runs arbitrary bytes through both CR3 box readers, details then thumbnail, and ignores their
 * results.
 */
#include "MediaMeta/CR3Boxes.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteSpan bytes(data, size);
    CR3Boxes::details(bytes);
    CR3Boxes::thumbnail(bytes);
    return 0;
}
