#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "Dispatch/SerialQueue.hpp"
#include "ThumbnailKit/ThumbnailClient.hpp"

#include <QImage>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

namespace ThumbnailKit {
inline constexpr const char* serviceName = "app.tarnwick.mac.ThumbnailService";
inline constexpr std::int64_t maxPixel = 180;
}

/// One tile of the just-found strip. A null image means the tile shows a placeholder.
struct JustFoundTile {
    JustFoundTile(std::string name, CarvedType type, QImage image = {});

    QUuid id;
    std::string name;
    CarvedType type;
    QImage image;

    bool hasImage() const { return !image.isNull(); }
    /// Same id and the same presence of an image; the pixels are not compared.
    bool operator==(const JustFoundTile& other) const { return id == other.id && hasImage() == other.hasImage(); }
};

/// Where a tile's picture comes from.
struct StripSource {
    enum class Kind { thumbnail, placeholder, skip };

    static StripSource thumbnail(Bytes preview) { return {Kind::thumbnail, std::move(preview)}; }
    static StripSource placeholder() { return {Kind::placeholder, {}}; }
    static StripSource skip() { return {Kind::skip, {}}; }

    Kind kind = Kind::placeholder;
    /// The embedded JPEG preview for thumbnail; empty otherwise.
    Bytes bytes;

    bool operator==(const StripSource&) const = default;
};

namespace StripLocator {

/// Finds the embedded JPEG preview of a jpeg or cr3 prefix: thumbnail with its bytes, placeholder when
/// there is none, skip when the prefix ends before the answer is known.
using PreviewFinder = std::function<StripSource(CarvedType, std::span<const std::uint8_t> prefix)>;

/// How many leading bytes are searched for a preview; 0 for types that are never searched.
std::int64_t prefixLength(CarvedType type);

/// The EXIF thumbnail of a jpeg, the THMB (else PRVW) JPEG of a cr3; placeholder for every other type.
StripSource embeddedPreview(CarvedType type, std::span<const std::uint8_t> prefix);

StripSource locate(CarvedType type, std::span<const std::uint8_t> prefix,
                   const PreviewFinder& findPreview = embeddedPreview);

} // namespace StripLocator

/// Decides which of a scan's finds become strip tiles and makes them without ever slowing the scan:
/// at most one accepted find per minInterval, one decode at a time on its own queue, and off for good
/// once the thumbnail service is down.
class StripFeeder {
public:
    using Decoder = std::function<ThumbnailClient::Outcome(std::span<const std::uint8_t>)>;
    /// Safe from any thread. A tile is a new strip tile; nullopt means the strip is over for this scan.
    using Deliver = std::function<void(std::optional<JustFoundTile>)>;
    /// Monotonic nanoseconds.
    using Clock = std::function<std::uint64_t()>;

    static constexpr std::uint64_t minInterval = 125'000'000;
    static constexpr std::size_t keep = 12;

    static std::uint64_t monotonicNow();

    StripFeeder(std::shared_ptr<ThumbnailClient> client, Deliver deliver,
                StripLocator::PreviewFinder findPreview = StripLocator::embeddedPreview, Clock clock = monotonicNow);
    StripFeeder(std::optional<Decoder> decoder, Deliver deliver,
                StripLocator::PreviewFinder findPreview = StripLocator::embeddedPreview, Clock clock = monotonicNow);
    /// Runs what is already queued before returning, so no delivery follows destruction.
    ~StripFeeder();
    StripFeeder(const StripFeeder&) = delete;
    StripFeeder& operator=(const StripFeeder&) = delete;

    /// Called on the scan thread for every find; never waits on a decode.
    void offer(const CarvedCandidate& candidate, std::span<const std::uint8_t> bytes, const std::string& name);

    /// Waits until queued decodes have delivered.
    void waitUntilIdle();

private:
    struct State;
    std::shared_ptr<State> m_state;
    // Declared last so that it drains and joins before the state goes.
    std::unique_ptr<SerialQueue> m_queue;
};

/// Puts a fresh tile at the front of a newest-first strip and cuts it to its keep newest tiles.
void insertNewest(std::vector<JustFoundTile>& strip, JustFoundTile tile);

} // namespace tarnwick
