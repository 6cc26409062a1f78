/*
 * Produces deterministic test pictures with libjpeg-turbo and checks whether bytes decode as a
 * JPEG. Encoding fills an RGB buffer from a seeded generator and compresses it. Decoding first
 * reads the header for the size, then decodes fully into a buffer of that size. Encoder and
 * decoder handles are owned by a unique_ptr whose deleter calls tjDestroy.
 */
#include "TestSupport/SyntheticJpeg.hpp"

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace tarnwick::test {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}

Bytes encodeJpeg(int width, int height, std::uint64_t seed, int quality)
{
    if (width < 1 || height < 1)
        throw std::runtime_error("a picture needs pixels");
    // The same seed gives the same pixels and so the same bytes, while a different seed changes
    // both the noise and the phase.
    std::mt19937_64 random(seed);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    const int phase = static_cast<int>(seed % 97);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            unsigned noise = static_cast<unsigned>(random());
            // Each channel is a gradient plus noise taken from different bits of one draw. With
            // width 64 and x 32, red starts at 127, then adds the phase (seed mod 97) and up to 31
            // of noise, wrapped to a byte.
            p[0] = static_cast<unsigned char>((x * 255 / width + phase + (noise & 31)) & 0xFF);
            p[1] = static_cast<unsigned char>((y * 255 / height + ((noise >> 8) & 31)) & 0xFF);
            p[2] = static_cast<unsigned char>(((x + y) * 3 + ((noise >> 16) & 63)) & 0xFF);
        }
    }
    Handle handle(tjInitCompress());
    if (!handle)
        throw std::runtime_error("cannot start the JPEG encoder");
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With flags 0, the library allocates the output buffer and sets outSize. The bytes are copied
    // into Bytes and that buffer is released with tjFree.
    if (tjCompress2(handle.get(), pixels.data(), width, 0, height, TJPF_RGB, &out, &outSize, TJSAMP_420, quality, 0) != 0) {
        tjFree(out);
        throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle.get()));
    }
    Bytes bytes(out, out + outSize);
    tjFree(out);
    return bytes;
}

bool decodesAsJpeg(ByteSpan bytes)
{
    Handle handle(tjInitDecompress());
    // Empty input returns false before the header is read.
    if (!handle || bytes.empty())
        return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    // A cut or corrupt file fails here too: libjpeg-turbo reports its warnings as failures.
    return tjDecompress2(handle.get(), bytes.data(), bytes.size(), pixels.data(), width, 0, height, TJPF_RGB, 0) == 0;
}

}
