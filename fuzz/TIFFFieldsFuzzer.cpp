/*
 * Runs arbitrary bytes through TIFFLite, then through TIFFFields, asking for details only when
 * TIFFFields parses them.
 */
#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/TIFFFields.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteSpan bytes(data, size);
    TIFFLite::parse(bytes);
    if (auto fields = TIFFFields::parse(ByteView(bytes)))
        fields->details();
    return 0;
}
