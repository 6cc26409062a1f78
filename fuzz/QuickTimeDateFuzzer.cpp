/*
 * Reads the QuickTime date header from arbitrary bytes, presented as one mov candidate spanning
 * the whole input.
 */
#include "MediaMeta/QuickTimeDate.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DataByteReader reader(Bytes(data, data + size));
    QuickTimeDate::header(reader, CarvedCandidate{0, reader.size(), CarvedType::mov});
    return 0;
}
