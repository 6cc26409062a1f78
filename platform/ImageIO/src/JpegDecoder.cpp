#include "ContainerWalks.hpp"
#include "Decoders.hpp"
#include "TiffStructure.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg outcome → ImageStatus:
//   header read fails after the bytes ran out, before SOF   → readingHeader
//   header read fails after the bytes ran out, SOF seen     → unexpectedEndOfFile
//   header read fails otherwise (bad marker, table, SOF)    → invalidData
//   output size over the pixel cap                          → invalidData
//   JWRN_JPEG_EOF (premature end) while decoding            → incomplete; missing rows are grey
//   other corrupt-data warnings while decoding (bad Huffman code, hit marker, resync, bogus progression)
//                                                            → incomplete; libjpeg fills in and goes on
//   JWRN_EXTRANEOUS_DATA (junk bytes before a marker)       → ignored: it is skipped and loses no pixel data
//   error while decoding after some rows                    → incomplete, rows so far kept
//   error while decoding before any row                     → invalidData
//   more than kMaxScans scans                               → treated as an error while decoding
namespace tarnwick::imageio {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool corruptData = false;
};

struct SourceManager {
    jpeg_source_mgr pub;
    bool ranOut = false;
};

void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level != -1)
        return; // trace messages
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (errors->pub.msg_code != JWRN_EXTRANEOUS_DATA && errors->pub.msg_code != JWRN_JPEG_EOF)
        errors->corruptData = true;
    errors->pub.num_warnings++;
}

void onOutputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    // Out of bytes: hand libjpeg an EOI so that it ends the scan itself and fills the rest.
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    source->ranOut = true;
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    if (count <= 0)
        return;
    if (static_cast<unsigned long>(count) > source->pub.bytes_in_buffer) {
        fillInput(info);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// A progressive file may declare thousands of scans, each a pass over the whole image; past this many we
// stop as if the data were damaged, so hostile bytes cannot keep a decoder busy for minutes.
constexpr int kMaxScans = 500;

void onProgress(j_common_ptr common)
{
    if (common->is_decompressor == 0)
        return;
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxScans) {
        common->err->msg_code = JERR_BAD_PROGRESSION;
        common->err->error_exit(common);
    }
}

struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    SourceManager source{};
    jpeg_progress_mgr progress{};

    explicit Decompressor(std::span<const std::uint8_t> bytes)
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onError;
        errors.pub.emit_message = onMessage;
        errors.pub.output_message = onOutputMessage;
        jpeg_create_decompress(&info);
        source.pub.init_source = initSource;
        source.pub.fill_input_buffer = fillInput;
        source.pub.skip_input_data = skipInput;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = termSource;
        source.pub.next_input_byte = bytes.data();
        source.pub.bytes_in_buffer = bytes.size();
        info.src = &source.pub;
        progress.progress_monitor = onProgress;
        info.progress = &progress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// Runs jpeg_read_header; the caller's frame holds no object whose destructor a longjmp could skip.
bool readHeaderGuarded(Decompressor& d)
{
    if (setjmp(d.errors.jump))
        return false;
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

ImageStatus headerFailureStatus(const Decompressor& d)
{
    if (!d.source.ranOut)
        return ImageStatus::invalidData;
    return d.info.image_width > 0 ? ImageStatus::unexpectedEndOfFile : ImageStatus::readingHeader;
}

bool startGuarded(Decompressor& d)
{
    if (setjmp(d.errors.jump))
        return false;
    return jpeg_start_decompress(&d.info) == TRUE;
}

// Reads rows into the raster; returns the number read before an error, or all of them.
JDIMENSION readRowsGuarded(Decompressor& d, Raster& raster, std::uint8_t* scratch, bool cmyk, volatile bool& failed)
{
    if (setjmp(d.errors.jump)) {
        failed = true;
        return d.info.output_scanline;
    }
    while (d.info.output_scanline < d.info.output_height) {
        const JDIMENSION y = d.info.output_scanline;
        JSAMPROW row = cmyk ? scratch : raster.row(static_cast<int>(y));
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            break;
        if (!cmyk)
            continue;
        // Adobe writes CMYK inverted; libjpeg hands it over as stored.
        std::uint8_t* out = raster.row(static_cast<int>(y));
        const bool inverted = d.info.saw_Adobe_marker;
        for (JDIMENSION x = 0; x < d.info.output_width; ++x) {
            unsigned c = scratch[x * 4], m = scratch[x * 4 + 1], yy = scratch[x * 4 + 2], k = scratch[x * 4 + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                yy = 255 - yy;
                k = 255 - k;
            }
            out[x * 4] = static_cast<std::uint8_t>(c * k / 255);
            out[x * 4 + 1] = static_cast<std::uint8_t>(m * k / 255);
            out[x * 4 + 2] = static_cast<std::uint8_t>(yy * k / 255);
            out[x * 4 + 3] = 255;
        }
    }
    return d.info.output_scanline;
}

} // namespace

HeaderResult readJpegHeader(std::span<const std::uint8_t> bytes)
{
    HeaderResult result;
    Decompressor d(bytes);
    if (!readHeaderGuarded(d)) {
        result.status = headerFailureStatus(d);
        return result;
    }
    ImageProperties properties;
    properties.width = static_cast<int>(d.info.image_width);
    properties.height = static_cast<int>(d.info.image_height);
    result.exif = findJpegExif(bytes);
    if (auto summary = readTiffSummary(result.exif)) {
        properties.orientation = summary->orientation;
        result.embeddedJpeg = summary->thumbnailJpeg;
    }
    result.images.push_back(properties);
    result.status = d.source.ranOut ? ImageStatus::incomplete : ImageStatus::complete;
    return result;
}

DecodeResult decodeJpeg(std::span<const std::uint8_t> bytes, int maxPixelSize)
{
    DecodeResult result;
    Decompressor d(bytes);
    if (!readHeaderGuarded(d)) {
        result.status = headerFailureStatus(d);
        return result;
    }
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    d.info.dct_method = JDCT_ISLOW;
    const JDIMENSION longEdge = std::max(d.info.image_width, d.info.image_height);
    unsigned denominator = 1;
    while (maxPixelSize > 0 && denominator < 8
           && (longEdge + denominator * 2 - 1) / (denominator * 2) >= static_cast<JDIMENSION>(maxPixelSize))
        denominator *= 2;
    d.info.scale_num = 1;
    d.info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&d.info);
    auto raster = Raster::allocate(d.info.output_width, d.info.output_height);
    if (!raster) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    if (!startGuarded(d)) {
        result.status = d.source.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    std::vector<std::uint8_t> scratch(cmyk ? static_cast<std::size_t>(d.info.output_width) * 4 : 0);
    volatile bool failed = false;
    const JDIMENSION rows = readRowsGuarded(d, *raster, scratch.data(), cmyk, failed);
    if (failed && rows == 0) {
        result.status = d.source.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    // Rows that were never read stay transparent; libjpeg itself fills grey only after a clean early end.
    const bool damaged = failed || d.source.ranOut || d.errors.corruptData || rows < d.info.output_height;
    result.status = damaged ? ImageStatus::incomplete : ImageStatus::complete;
    result.raster = std::move(raster);
    return result;
}

} // namespace tarnwick::imageio
