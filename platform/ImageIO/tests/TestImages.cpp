/*
 * Builds test pictures as RGBA byte vectors in memory and encodes them to JPEG, PNG or TIFF bytes
 * with libjpeg, libpng and libtiff. It also hand-builds a little-endian EXIF TIFF block, which
 * encodeJpeg can embed as an APP1 marker. A picture goes from solidPicture or markedPicture into
 * an encoder, which returns the encoded bytes. encodeTiff writes through a file in the
 * process-wide temporary folder, which is created on first use and removed at exit.
 */
#include "TestImages.hpp"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace tarnwick::testimages {

Picture solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    // Four bytes per pixel, row by row; width 3 and height 2 give 24 bytes. The cast makes the
    // multiplication happen in size_t.
    Picture picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        picture.rgba[i] = r;
        picture.rgba[i + 1] = g;
        picture.rgba[i + 2] = b;
        picture.rgba[i + 3] = a;
    }
    return picture;
}

Picture markedPicture(int width, int height)
{
    // Starts opaque blue, then sets red and clears blue in the top-left quarter. Halves round
    // down, so a width of 5 turns only columns 0 and 1 red.
    Picture picture = solidPicture(width, height, 0, 0, 255);
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = 255;
            p[2] = 0;
        }
    }
    return picture;
}

namespace {

// Least significant byte first, to match the "II" byte order written by exifTiff.
void putU16(Bytes& out, std::uint16_t value)
{
    out.push_back(value & 0xFF);
    out.push_back(value >> 8);
}

void putU32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((value >> (8 * i)) & 0xFF);
}

void putEntry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
{
    putU16(out, tag);
    putU16(out, type);
    putU32(out, count);
    putU32(out, value);
}

} // namespace

Bytes exifTiff(int orientation, const Bytes& thumbnailJpeg)
{
    // Offsets count from the start of this header, so the "Exif\0\0" prefix that encodeJpeg adds
    // does not shift them. IFD0 starts at offset 8.
    Bytes out = {'I', 'I', 42, 0};
    putU32(out, 8);
    putU16(out, 1);
    // Type 3 is SHORT; in little-endian order its value sits in the first two bytes of the
    // four-byte value field.
    putEntry(out, 0x0112, 3, 1, static_cast<std::uint32_t>(orientation));
    // IFD1 follows IFD0 directly: 8 + 2 (count) + 12 (one entry) + 4 (next pointer) = 26. A next
    // pointer of 0 ends the chain.
    const std::uint32_t ifd1 = thumbnailJpeg.empty() ? 0 : 8 + 2 + 12 + 4;
    putU32(out, ifd1);
    if (thumbnailJpeg.empty())
        return out;
    // Thumbnail bytes follow IFD1's two entries: 26 + 2 + 24 + 4 = 56.
    const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
    putU16(out, 2);
    putEntry(out, 0x0201, 4, 1, data);
    putEntry(out, 0x0202, 4, 1, static_cast<std::uint32_t>(thumbnailJpeg.size()));
    putU32(out, 0);
    out.insert(out.end(), thumbnailJpeg.begin(), thumbnailJpeg.end());
    return out;
}

Bytes encodeJpeg(const Picture& picture, int quality, bool progressive, const Bytes& exif)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer with malloc and grows it, which is why it is released
    // with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 4;
    // The alpha byte of each RGBA pixel is read but not encoded.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // The marker has to be written after jpeg_start_compress and before the first scanline.
    if (!exif.empty()) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgba.data() + static_cast<std::size_t>(info.next_scanline) * picture.width * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes encodePng(const Picture& picture, bool interlaced, bool withAlpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    // Each chunk libpng emits is appended to out through the io pointer. No flush callback is
    // needed.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* target = static_cast<Bytes*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 8, withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // With the filler set, libpng drops the fourth byte of each RGBA input row, so the same rows
    // serve RGB output.
    if (!withAlpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    // Gives 7 for Adam7 and 1 otherwise. Every pass is fed the full rows, and libpng picks each
    // pass's pixels.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < picture.height; ++y)
            png_write_row(png, picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes encodeTiff(const Picture& picture, int orientation)
{
    const std::string path = temporaryFolder() + "/image.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot write " + path);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Only R, G and B are copied; alpha is dropped for the three-sample layout.
    Bytes row(static_cast<std::size_t>(picture.width) * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4 + c];
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    // The file is read only after TIFFClose has flushed it.
    Bytes bytes = readFile(path);
    std::remove(path.c_str());
    return bytes;
}

bool run(const std::string& command)
{
    // std::system returns a wait status, so any nonzero exit, or a shell that could not run, gives
    // false.
    return std::system(command.c_str()) == 0;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty result because the stream starts out failed.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string temporaryFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/tarnwick-imageio-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the created path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }();
    // Registered after folder is fully constructed, so the handler runs at exit before folder is
    // destroyed.
    static const bool removeAtExit = [] {
        std::atexit([] { std::filesystem::remove_all(folder); });
        return true;
    }();
    (void)removeAtExit;
    return folder;
}

} // namespace tarnwick::testimages
