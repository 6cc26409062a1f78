#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>

namespace tarnwick::test {

/// A baseline JPEG encoded by libjpeg-turbo from a seeded picture (gradients and noise, so its compressed
/// data has the stuffed bytes and length of a photo's). Throws std::runtime_error when encoding fails.
Bytes encodeJpeg(int width, int height, std::uint64_t seed = 1, int quality = 90);

/// True when libjpeg-turbo decodes the whole of `bytes` without an error.
bool decodesAsJpeg(ByteSpan bytes);

}
