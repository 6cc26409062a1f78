/*
 * Feeds the just-found strip with at most one find per minInterval. offer runs on the scan thread:
 * it applies the rate limit and the in-flight check under State::lock. Types with no prefix length
 * get a placeholder tile at once, on the calling thread. For jpeg and cr3 it searches the type's
 * prefix for an embedded preview and queues decodeAndDeliver on a serial queue. State is held by
 * shared_ptr and captured by each queued task, so it stays alive while a task runs. A serviceDown
 * outcome disables the feeder for good after one "no strip" notice.
 */
#include "ThumbnailKit/StripFeeder.hpp"

#include "MediaMeta/CR3Boxes.hpp"
#include "MediaMeta/JPEGExif.hpp"

#include <algorithm>
#include <mutex>
#include <time.h>

namespace tarnwick {

JustFoundTile::JustFoundTile(std::string name, CarvedType type, QImage image)
    : id(QUuid::createUuid()), name(std::move(name)), type(type), image(std::move(image))
{
}

// A nonzero length marks a type whose preview is searched and decoded off the calling thread: 64
// KiB for jpeg and 720 KiB for cr3. Zero sends the find straight to a placeholder tile.
std::int64_t StripLocator::prefixLength(CarvedType type)
{
    switch (type) {
    case CarvedType::jpeg:
        return 65'536;
    case CarvedType::cr3:
        return 737'280;
    default:
        return 0;
    }
}

StripSource StripLocator::embeddedPreview(CarvedType type, std::span<const std::uint8_t> prefix)
{
    PrefixScan scan = PrefixScan::notFound();
    if (type == CarvedType::jpeg)
        scan = JPEGExif::embeddedThumbnail(prefix);
    else if (type == CarvedType::cr3)
        scan = CR3Boxes::thumbnail(prefix);
    // found carries the preview bytes as a thumbnail source; notFound falls through to a
    // placeholder.
    switch (scan.kind()) {
    case PrefixScan::Kind::found:
        return StripSource::thumbnail(*scan.data());
    case PrefixScan::Kind::needsMoreBytes:
        // The preview lies past the searched prefix; reading further would slow the scan.
        return StripSource::skip();
    case PrefixScan::Kind::notFound:
        break;
    }
    return StripSource::placeholder();
}

StripSource StripLocator::locate(CarvedType type, std::span<const std::uint8_t> prefix,
                                 const PreviewFinder& findPreview)
{
    // Other types, and a feeder built without a finder, never look at the bytes.
    if ((type != CarvedType::jpeg && type != CarvedType::cr3) || !findPreview)
        return StripSource::placeholder();
    return findPreview(type, prefix);
}

// lastAccepted, inFlight and disabled are read and written only under lock, by offer and by the
// queued task.
struct StripFeeder::State {
    std::mutex lock;
    // The clock value of the last accepted offer; dropped offers leave it alone, so the interval
    // is measured from the last find that was shown.
    std::uint64_t lastAccepted = 0;
    // Set when a jpeg or cr3 offer is accepted and cleared at the end of decodeAndDeliver. While
    // it is set, every offer is dropped, placeholder types included.
    bool inFlight = false;
    // Set on the first serviceDown and never cleared, so at most one notice is delivered.
    bool disabled = false;

    std::optional<Decoder> decoder;
    Deliver deliver;
    StripLocator::PreviewFinder findPreview;
    Clock clock;

    void decodeAndDeliver(const StripSource& source, const std::string& name, CarvedType type);
};

// Nanoseconds, so minInterval and the injected test clocks use the same unit.
std::uint64_t StripFeeder::monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// A null client leaves no decoder, so thumbnail sources then give placeholder tiles.
StripFeeder::StripFeeder(std::shared_ptr<ThumbnailClient> client, Deliver deliver,
                         StripLocator::PreviewFinder findPreview, Clock clock)
    : StripFeeder(client ? std::optional<Decoder>([client](std::span<const std::uint8_t> data) {
                      return client->decode(data, ThumbnailKit::maxPixel);
                  })
                         : std::nullopt,
                  std::move(deliver), std::move(findPreview), std::move(clock))
{
}

StripFeeder::StripFeeder(std::optional<Decoder> decoder, Deliver deliver, StripLocator::PreviewFinder findPreview,
                         Clock clock)
    : m_state(std::make_shared<State>())
    , m_queue(std::make_unique<SerialQueue>("app.tarnwick.just-found"))
{
    m_state->decoder = std::move(decoder);
    m_state->deliver = std::move(deliver);
    m_state->findPreview = std::move(findPreview);
    m_state->clock = std::move(clock);
}

StripFeeder::~StripFeeder() = default;

void StripFeeder::waitUntilIdle() { m_queue->waitUntilIdle(); }

void StripFeeder::offer(const CarvedCandidate& candidate, std::span<const std::uint8_t> bytes,
                        const std::string& name)
{
    State& state = *m_state;
    // The clock is read before the lock is taken, so a slow clock never holds up the queued task.
    const std::uint64_t now = state.clock();
    const std::int64_t prefixLength = StripLocator::prefixLength(candidate.type);
    {
        std::lock_guard guard(state.lock);
        // Unsigned difference: a first offer with a clock still below minInterval is dropped too.
        if (state.disabled || state.inFlight || now - state.lastAccepted < minInterval)
            return;
        state.lastAccepted = now;
        // Only queued work marks the feeder busy, because placeholder types finish before offer
        // returns.
        if (prefixLength > 0)
            state.inFlight = true;
    }
    if (prefixLength == 0) {
        state.deliver(JustFoundTile(name, candidate.type));
        return;
    }
    // The search is clamped to the shorter of the bytes handed over and the type's prefix: a
    // 100,000-byte jpeg is searched over its first 65,536 bytes, a 1,000-byte one over all of it.
    const auto prefix = bytes.first(std::min(bytes.size(), static_cast<std::size_t>(prefixLength)));
    // The search runs on the calling thread; only the decode goes to the queue.
    StripSource source = StripLocator::locate(candidate.type, prefix, state.findPreview);
    // name is copied into the task, because the caller's string may be gone by the time the task
    // runs.
    m_queue->async([state = m_state, source = std::move(source), name, type = candidate.type] {
        state->decodeAndDeliver(source, name, type);
    });
}

void StripFeeder::State::decodeAndDeliver(const StripSource& source, const std::string& name, CarvedType type)
{
    switch (source.kind) {
    // A preview past the prefix gives no tile at all, but inFlight is still cleared below.
    case StripSource::Kind::skip:
        break;
    case StripSource::Kind::placeholder:
        deliver(JustFoundTile(name, type));
        break;
    case StripSource::Kind::thumbnail:
        if (!decoder) {
            deliver(JustFoundTile(name, type));
            break;
        }
        switch (ThumbnailClient::Outcome outcome = (*decoder)(source.bytes); outcome.kind) {
        case ThumbnailClient::OutcomeKind::image:
            deliver(JustFoundTile(name, type, std::move(outcome.image)));
            break;
        case ThumbnailClient::OutcomeKind::undecodable:
            deliver(JustFoundTile(name, type));
            break;
        // disabled is set before the notice goes out. Since only one task is ever in flight, no
        // second notice can follow.
        case ThumbnailClient::OutcomeKind::serviceDown:
            {
                std::lock_guard guard(lock);
                disabled = true;
            }
            deliver(std::nullopt);
            break;
        }
        break;
    }
    // Cleared only after delivering, so offers made during deliver are still dropped.
    std::lock_guard guard(lock);
    inFlight = false;
}

// Newest first, trimmed to keep: after 14 inserts with keep at 12, the strip holds 13 down to 2.
void insertNewest(std::vector<JustFoundTile>& strip, JustFoundTile tile)
{
    strip.insert(strip.begin(), std::move(tile));
    if (strip.size() > StripFeeder::keep)
        strip.erase(strip.begin() + StripFeeder::keep, strip.end());
}

} // namespace tarnwick
