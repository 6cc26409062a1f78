// Metadata through the image decoding layer: its own container walks (CR3 boxes, the RAF header, TIFF
// summaries, PNG chunks) and the header readers of the libraries behind it.
#include "MediaMeta/MediaMetadata.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MetadataExtractor::extract(ByteSpan(data, size));
    return 0;
}
