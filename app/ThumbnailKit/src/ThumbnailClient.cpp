#include "ThumbnailKit/ThumbnailClient.hpp"

#include "ThumbnailService/ServiceProcess.hpp"
#include "ThumbnailService/ThumbnailWire.hpp"

namespace tarnwick {

using namespace thumbnailwire;
using Clock = std::chrono::steady_clock;

namespace {

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ThumbnailClient::ThumbnailClient(std::string serviceName, std::chrono::milliseconds answerTimeout)
    : m_serviceName(std::move(serviceName)), m_answerTimeout(answerTimeout)
{
}

ThumbnailClient::~ThumbnailClient() = default;

std::filesystem::path ThumbnailClient::programPath()
{
    return ServiceProcess::programPath(kProgramOverrideVariable, kProgramName);
}

std::filesystem::path ThumbnailClient::programPathFor(const std::filesystem::path& executable)
{
    return ServiceProcess::programBeside(executable, kProgramName);
}

bool ThumbnailClient::isDown() const
{
    std::lock_guard lock(m_downLock);
    return m_down;
}

ThumbnailClient::Outcome ThumbnailClient::markDown()
{
    {
        std::lock_guard lock(m_downLock);
        m_down = true;
    }
    // A late reply must never be read as the answer to a later request: the service goes with the client.
    m_process.reset();
    return {};
}

ThumbnailClient::Outcome ThumbnailClient::decode(std::span<const std::uint8_t> data, std::int64_t maxPixel)
{
    std::lock_guard request(m_requestLock);
    if (isDown())
        return {};
    if (!m_process) {
        auto started = ServiceProcess::start(programPath());
        if (!started)
            return markDown();
        m_process = std::make_unique<ServiceProcess>(std::move(*started));
    } else if (m_process->hasEnded()) {
        return markDown(); // it ended between two requests
    }

    const auto deadline = Clock::now() + m_answerTimeout;
    const std::uint32_t id = m_nextId++;
    const int fd = m_process->socket();
    if (data.size() > kMaxRequestBytes)
        return {OutcomeKind::undecodable, {}};
    // The limit covers sending too: a service that stops reading would otherwise hold us once its
    // socket buffer is full.
    if (!writeAll(fd, encode(RequestHeader{id, maxPixel, data.size()}), millisecondsLeft(deadline))
        || !writeAll(fd, data, millisecondsLeft(deadline)))
        return markDown();

    std::array<std::uint8_t, kReplyHeaderSize> headerBytes{};
    if (!readAll(fd, headerBytes, millisecondsLeft(deadline)))
        return markDown();
    auto header = decodeReplyHeader(headerBytes);
    // A reply we cannot frame leaves the stream unreadable, so the service counts as broken.
    if (!header || header->id != id || header->pixelByteCount > kMaxReplyPixelBytes)
        return markDown();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(header->pixelByteCount));
    if (!readAll(fd, pixels, millisecondsLeft(deadline)))
        return markDown();

    if (!isUsable(*header))
        return {OutcomeKind::undecodable, {}};
    const QImage view(pixels.data(), static_cast<int>(header->width), static_cast<int>(header->height),
                      static_cast<qsizetype>(header->bytesPerRow), QImage::Format_ARGB32_Premultiplied);
    return {OutcomeKind::image, view.copy()};
}

} // namespace tarnwick
