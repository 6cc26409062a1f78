/*
 * Opens a movie through FFmpeg and decodes single video frames into BGRA images. open builds a
 * State that holds the demuxer, decoder, packet and frame for the best video stream, and it reads
 * the track's rotation. frameAt seeks when needed and decodeOneFrame pulls packets until the
 * decoder yields a frame. convert scales that frame with swscale and premultiplies alpha, and
 * applyOrientation may then turn the result. A Deadline inside State is restarted at open and at
 * each frameAt and polled by FFmpeg through the interrupt callback, so blocking reads give up.
 * State sits behind a unique_ptr, so the address passed to that callback stays fixed when a
 * VideoFile moves.
 */
#include "VideoFrames/VideoFile.hpp"

#include "ImageIO/ImageSource.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tarnwick {
namespace {

// A damaged file can make the demuxer or decoder spin on garbage; each open and each frame gets this long
// and this many packets, then gives up.
constexpr std::chrono::seconds kOperationBudget{10};
// Caps the receive/read rounds for one decoded frame, counting the drain rounds after end of file.
constexpr int kMaxPacketsPerFrame = 4096;

void silenceLibraryLogOnce()
{
    // FFmpeg logs every oddity of a damaged file to stderr; a recovery tool sees nothing but damaged files.
    static std::once_flag once;
    // call_once sets the level a single time even when files are opened from several threads.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct Deadline {
    std::chrono::steady_clock::time_point end;
    void restart() { end = std::chrono::steady_clock::now() + kOperationBudget; }
};

int interruptWhenLate(void* opaque)
{
    // FFmpeg polls this during blocking demuxer calls; returning 1 makes the pending call fail.
    return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

int clockwiseRotation(const AVStream* stream)
{
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    // Negated to clockwise, rounded to quarter turns, then wrapped into 0–3: counterclockwise −90
    // gives 1 (90), 270 gives −3, wrapped to 1 (90), and 180 gives −2, wrapped to 2 (180).
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((quarterTurns % 4) + 4) % 4) * 90;
}

int orientationForRotation(int degrees)
{
    // Turns the clockwise angle into the orientation code applyOrientation takes; 0 and any other
    // value give 1.
    switch (degrees) {
    case 90: return 6;
    case 180: return 3;
    case 270: return 8;
    default: return 1;
    }
}

} // namespace

struct VideoFile::State {
    Deadline deadline;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int rotation = 0;
    bool readFrames = false;

    // Also runs after a failed open; each FFmpeg free call here accepts a field that is still
    // null.
    ~State()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    bool open(const std::filesystem::path& path)
    {
        deadline.restart();
        format = avformat_alloc_context();
        if (!format)
            return false;
        // Installed before opening, so probing and stream-info reading already run under the
        // deadline.
        format->interrupt_callback = {interruptWhenLate, &deadline};
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
            return false; // frees the context itself
        if (avformat_find_stream_info(format, nullptr) < 0)
            return false;
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (streamIndex < 0 || !decoder)
            return false;
        const AVStream* stream = format->streams[streamIndex];
        // Checked on the stream's declared size before any decoder memory is allocated.
        if (!fitsPixelCap(stream->codecpar->width, stream->codecpar->height))
            return false;
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame || avcodec_parameters_to_context(codec, stream->codecpar) < 0)
            return false;
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            return false;
        rotation = clockwiseRotation(stream);
        return true;
    }

    static bool fitsPixelCap(int width, int height)
    {
        // The product is 64-bit because 65536 × 65536 already overflows int.
        return width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= kMaxDecodedPixels;
    }

    /// Decodes until one frame comes out; false when the file ends, errs or runs out of budget first.
    bool decodeOneFrame()
    {
        bool flushing = false;
        for (int packets = 0; packets < kMaxPacketsPerFrame; ++packets) {
            // Receive first: the decoder may still hold a frame from packets sent earlier.
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0)
                return true;
            // EAGAIN means the decoder wants input; any other code, or anything short of a frame
            // once draining, ends the search.
            if (received != AVERROR(EAGAIN) || flushing)
                return false;
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // End of file: drain what the decoder still holds.
                flushing = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Packets from other streams never reach the decoder.
            if (packet->stream_index == streamIndex)
                avcodec_send_packet(codec, packet); // a damaged packet is skipped; the next may decode
            av_packet_unref(packet);
        }
        return false;
    }

    std::optional<DecodedImage> convert(int maxPixelSize)
    {
        // A decoded frame's size can differ from the stream's declared size, so the cap is checked
        // again.
        if (!fitsPixelCap(frame->width, frame->height) || frame->format < 0)
            return std::nullopt;
        int width = frame->width;
        int height = frame->height;
        const int longEdge = std::max(width, height);
        // Fits the long edge and keeps the aspect: 1920×1080 at 256 gives 256×144. The clamp keeps
        // a thin edge at one pixel or more, so 4000×1 at 100 gives 100×1.
        if (maxPixelSize > 0 && longEdge > maxPixelSize) {
            const double scale = static_cast<double>(maxPixelSize) / longEdge;
            width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, maxPixelSize);
            height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, maxPixelSize);
        }
        const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
        SwsContext* scaler = sws_getContext(frame->width, frame->height, pixelFormat, width, height, AV_PIX_FMT_BGRA,
                                            SWS_AREA, nullptr, nullptr, nullptr);
        if (!scaler)
            return std::nullopt;
        DecodedImage image;
        image.width = width;
        image.height = height;
        image.bytesPerRow = width * 4;
        image.layout = PixelLayout::bgraPremultiplied;
        // Rows are packed with no padding, so bytesPerRow is exactly width × 4.
        image.pixels.assign(static_cast<std::size_t>(image.bytesPerRow) * height, 0);
        std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {image.bytesPerRow, 0, 0, 0};
        // sws_scale returns the number of output rows written; anything other than the target
        // height is treated as failure.
        const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scaler);
        if (rows != height)
            return std::nullopt;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
        // Only source formats that carry alpha get the premultiply pass.
        if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
            premultiply(image);
        return image;
    }

    static void premultiply(DecodedImage& image)
    {
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
            const unsigned alpha = image.pixels[i + 3];
            for (int c = 0; c < 3; ++c)
                image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
        }
    }
};

VideoFile::VideoFile(std::unique_ptr<State> state) : m_state(std::move(state)) {}
VideoFile::VideoFile(VideoFile&&) noexcept = default;
VideoFile& VideoFile::operator=(VideoFile&&) noexcept = default;
VideoFile::~VideoFile() = default;

std::optional<VideoFile> VideoFile::open(const std::filesystem::path& path)
{
    silenceLibraryLogOnce();
    auto state = std::make_unique<State>();
    if (!state->open(path))
        return std::nullopt;
    return VideoFile(std::move(state));
}

std::optional<double> VideoFile::durationSeconds() const
{
    const AVFormatContext* format = m_state->format;
    // The container duration is in AV_TIME_BASE units, so 5 000 000 gives 5.0 s; otherwise the
    // stream's duration times its time base is used.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    const AVStream* stream = format->streams[m_state->streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return std::nullopt;
}

int VideoFile::width() const
{
    // Read from the decoder context, which was filled from the stream's parameters at open.
    return m_state->codec->width;
}

int VideoFile::height() const
{
    return m_state->codec->height;
}

int VideoFile::rotationDegrees() const
{
    return m_state->rotation;
}

std::optional<DecodedImage> VideoFile::frameAt(double seconds, int maxPixelSize, bool applyRotation)
{
    State& state = *m_state;
    state.deadline.restart();
    const AVStream* stream = state.format->streams[state.streamIndex];
    const double timeBase = av_q2d(stream->time_base);
    // A fresh file already stands at its start; later calls and later times need a seek.
    const bool wantsStart = !(seconds > 0) || !std::isfinite(seconds) || timeBase <= 0;
    // A first call for the start reads from where open left the file; every later call seeks, even
    // back to the start.
    if (state.readFrames || !wantsStart) {
        const std::int64_t startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // Example: a time base of 1/90000, start 0 and 2.5 s give a target of 225000.
        const std::int64_t target = wantsStart ? startTime : startTime + static_cast<std::int64_t>(seconds / timeBase);
        // BACKWARD lands on the key frame at or before the target, and the flush drops frames
        // buffered from the old position; if the seek fails, decoding continues from wherever
        // reading stands.
        if (av_seek_frame(state.format, state.streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(state.codec);
    }
    state.readFrames = true;
    if (!state.decodeOneFrame())
        return std::nullopt;
    auto image = state.convert(maxPixelSize);
    // Releases the frame's buffers so the next call starts with an empty frame.
    av_frame_unref(state.frame);
    if (!image || !applyRotation)
        return image;
    return applyOrientation(std::move(*image), orientationForRotation(state.rotation));
}

} // namespace tarnwick
