// A stand-in for tarnwick-thumbnail-service in tests. TARNWICK_FAKE_THUMBNAIL_MODE picks how it misbehaves:
//   answer (default)  a solid picture of the asked side (at most 1024) by two thirds of it
//   slow              the same after TARNWICK_FAKE_THUMBNAIL_DELAY_MS (default 2000) milliseconds
//   silent            reads requests and never answers
//   not-reading       never reads anything: a request larger than the socket's buffer cannot be sent
//   crash             reads the first request and aborts
//   exit-at-start     exits before reading anything
//   bad-size          answers 180 × 120 with 720 bytes per row but one pixel byte short
//   no-pixels         answers without pixels
//   one-then-exit     answers the first request, then exits at once

#include "ThumbnailService/ThumbnailWire.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

using namespace tarnwick::thumbnailwire;

namespace {

constexpr int kSocket = 3;

bool answer(std::uint32_t id, std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint64_t pixelBytes)
{
    ReplyHeader header;
    header.id = id;
    header.hasPixels = pixelBytes > 0;
    header.width = width;
    header.height = height;
    header.bytesPerRow = bytesPerRow;
    header.pixelByteCount = pixelBytes;
    std::vector<std::uint8_t> pixels(pixelBytes, 0x80);
    return writeAll(kSocket, encode(header)) && writeAll(kSocket, pixels);
}

} // namespace

int main()
{
    // A test that fails while this stand-in is stuck must not leave it behind holding the test's pipes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    const char* modeVariable = std::getenv("TARNWICK_FAKE_THUMBNAIL_MODE");
    const std::string mode = modeVariable ? modeVariable : "answer";
    const char* delayVariable = std::getenv("TARNWICK_FAKE_THUMBNAIL_DELAY_MS");
    const int delay = delayVariable ? std::atoi(delayVariable) : 2000;
    if (mode == "exit-at-start")
        return 0;
    if (mode == "not-reading") {
        for (;;)
            ::pause();
    }
    for (;;) {
        std::array<std::uint8_t, kRequestHeaderSize> headerBytes{};
        if (!readAll(kSocket, headerBytes))
            return 0;
        auto header = decodeRequestHeader(headerBytes);
        if (!header || header->byteCount > kMaxRequestBytes)
            return 2;
        std::vector<std::uint8_t> bytes(header->byteCount);
        if (!readAll(kSocket, bytes))
            return 0;
        if (mode == "crash")
            std::abort();
        if (mode == "silent")
            continue;
        if (mode == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        bool written = false;
        if (mode == "bad-size") {
            written = answer(header->id, 180, 120, 720, 180 * 4 * 120 - 1);
        } else if (mode == "no-pixels") {
            written = answer(header->id, 0, 0, 0, 0);
        } else {
            const std::int64_t width = std::clamp<std::int64_t>(header->maxPixel, 1, kMaxSide);
            const std::int64_t height = std::max<std::int64_t>(1, width * 2 / 3);
            written = answer(header->id, width, height, width * 4, static_cast<std::uint64_t>(width * 4 * height));
        }
        if (!written || mode == "one-then-exit")
            return 0;
    }
}
