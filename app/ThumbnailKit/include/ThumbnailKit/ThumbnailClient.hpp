#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace tarnwick {

class ServiceProcess;

/// The application's side of the thumbnail service: one synchronous request per picture, answered within
/// half a second or given up. The first sign that the service is missing, slow or broken marks the client
/// down for good. The service program is started on the first request and stopped (and reaped) with the client.
class ThumbnailClient {
public:
    enum class OutcomeKind { image, undecodable, serviceDown };
    struct Outcome {
        OutcomeKind kind = OutcomeKind::serviceDown;
        /// Format_ARGB32_Premultiplied; null unless kind is image.
        QImage image;
    };

    static constexpr std::chrono::milliseconds timeout{500};
    /// Names the program to start instead of the one found from the application's executable (for tests).
    static constexpr const char* kProgramOverrideVariable = "TARNWICK_THUMBNAIL_SERVICE_PATH";
    static constexpr const char* kProgramName = "tarnwick-thumbnail-service";

    /// answerTimeout other than timeout is for tests on loaded machines; the application uses the default.
    explicit ThumbnailClient(std::string serviceName, std::chrono::milliseconds answerTimeout = timeout);
    ~ThumbnailClient();
    ThumbnailClient(const ThumbnailClient&) = delete;
    ThumbnailClient& operator=(const ThumbnailClient&) = delete;

    /// The program the client starts: the override variable's path when set, else programPathFor our own
    /// executable. Never searched for on PATH.
    static std::filesystem::path programPath();
    /// The service beside `executable` (a build folder), else in the libexec folder beside its bin folder (an
    /// installed tree); the one beside it when neither exists.
    static std::filesystem::path programPathFor(const std::filesystem::path& executable);

    const std::string& serviceName() const { return m_serviceName; }
    bool isDown() const;

    /// Blocks for at most about timeout. A reply failing the size checks is undecodable and leaves the
    /// client up; anything else that goes wrong is serviceDown, now and for every later call.
    Outcome decode(std::span<const std::uint8_t> data, std::int64_t maxPixel);

private:
    Outcome markDown();

    std::string m_serviceName;
    std::chrono::milliseconds m_answerTimeout;
    mutable std::mutex m_downLock;
    bool m_down = false;
    std::mutex m_requestLock;
    std::unique_ptr<ServiceProcess> m_process;
    std::uint32_t m_nextId = 1;
};

} // namespace tarnwick
