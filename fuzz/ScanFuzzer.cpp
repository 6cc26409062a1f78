// The default carvers in their priority order over arbitrary bytes, probing every 16 bytes.
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/Scanner.hpp"
#include "MediaMeta/MediaMetadata.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DataByteReader reader(Bytes(data, data + size));
    Scanner scanner(DefaultCarvers::make(), ScanConfig(65'536, 16));
    scanner.scan(
        reader, nullptr,
        [](const CarvedCandidate& find, ByteSpan bytes) { PrefixMetadata::extract(find.type, bytes); }, nullptr,
        [] { return false; });
    return 0;
}
