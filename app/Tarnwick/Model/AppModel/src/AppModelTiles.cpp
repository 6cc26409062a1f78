#include "AppModel/AppModel.hpp"

#include "AppModel/RecoveryRun.hpp"
#include "CarveKit/ByteReader.hpp"
#include "Dispatch/SerialQueue.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "MediaMeta/Namer.hpp"
#include "System/QuickLookPresenter.hpp"

#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace tarnwick {

namespace {

constexpr std::int64_t kStillReadCap = 33'554'432;
constexpr std::int64_t kVideoReadCap = 12'582'912;

bool isVideo(CarvedType type) { return type == CarvedType::mp4 || type == CarvedType::mov; }

/// One read of up to `cap` bytes from the find's start, short where the source ends; nothing when the read
/// fails or there is nothing to read.
std::optional<Bytes> readLeading(ByteReader& reader, const CarvedCandidate& candidate, std::int64_t cap)
{
    const std::int64_t length = std::min(candidate.length, cap);
    if (length < 1)
        return std::nullopt;
    try {
        return reader.read(candidate.offset, length);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Up to `cap` bytes from the find's start, read in pieces: a device source refuses single requests larger
/// than its helper's limit, so one read of a long still would fail it as if it were damaged. A failure after
/// some pieces keeps what was read; the decoder makes what it can of a cut picture.
std::optional<Bytes> readLeadingInPieces(ByteReader& reader, const CarvedCandidate& candidate, std::int64_t cap)
{
    const std::int64_t length = std::min(candidate.length, cap);
    if (length < 1)
        return std::nullopt;
    Bytes bytes;
    while (static_cast<std::int64_t>(bytes.size()) < length) {
        const auto done = static_cast<std::int64_t>(bytes.size());
        const std::int64_t want = std::min(AppModel::kPreviewReadPiece, length - done);
        Bytes piece;
        try {
            piece = reader.read(candidate.offset + done, want);
        } catch (const std::exception&) {
            break;
        }
        if (piece.empty())
            break;
        if (bytes.empty() && static_cast<std::int64_t>(piece.size()) >= length)
            return piece;
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        if (static_cast<std::int64_t>(piece.size()) < want)
            break;
    }
    if (bytes.empty())
        return std::nullopt;
    if (static_cast<std::int64_t>(bytes.size()) > length)
        bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

std::optional<Date> toDate(const std::optional<UtcTime>& time)
{
    if (!time)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(time->time_since_epoch().count()));
}

/// Runs on the tile queue: touches nothing but the reader and its own copies.
TileLoad loadTileFrom(ByteReader& reader, const CarvedCandidate& candidate, std::int64_t index, bool enrich)
{
    TileLoad load;
    const bool video = isVideo(candidate.type);
    const Bytes bytes = readLeading(reader, candidate, video ? kVideoReadCap : kStillReadCap).value_or(Bytes{});
    // One decode job serves the picture, the verdict, the metadata and the pixel size of a still.
    std::optional<DecodeOutcome> decoded;
    if (video) {
        VideoTile tile = Thumbnailer::videoTile(bytes, AppModel::kTilePixels);
        load.image = std::move(tile.image);
        load.decodeOverran = !tile.finished;
    } else if (!bytes.empty()) {
        DecodeJob job;
        job.picture = JobPicture::thumbnail;
        job.maxPixelSize = static_cast<int>(AppModel::kTilePixels);
        job.validate = enrich;
        job.exif = enrich;
        decoded = runDecodeJob(job, bytes);
        load.image = Thumbnailer::toImage(decoded->picture);
        load.decodeOverran = !decoded->finished;
    }
    // Built from no bytes, an enrichment would wipe what the scan learned, rename the find by its number
    // and mark it done for good; leaving it unenriched lets a later load try again.
    if (!enrich || bytes.empty())
        return load;

    TileEnrichment enrichment;
    MediaMetadata metadata;
    if (video) {
        metadata = MetadataExtractor::extract(reader, candidate);
        enrichment.confidence = candidate.confidence;
        enrichment.durationSeconds = metadata.durationSeconds;
    } else {
        // A decode that did not finish in time is judged like bytes that do not decode.
        metadata = MetadataExtractor::extract(*decoded, bytes);
        enrichment.confidence = MediaValidator::validate(*decoded);
        if (std::optional<PixelSize> size = Thumbnailer::pixelSize(*decoded)) {
            enrichment.pixelWidth = size->width;
            enrichment.pixelHeight = size->height;
        }
    }
    enrichment.captureDate = toDate(metadata.captureDate);
    enrichment.cameraModel = metadata.cameraModel;
    enrichment.baseName = Namer::name(candidate, metadata, index);
    load.enrichment = std::move(enrichment);
    return load;
}

/// A tile load may only make a find look better than the carver judged it.
Confidence raisedConfidence(Confidence current, Confidence offered)
{
    switch (current) {
    case Confidence::intact:
        return current;
    case Confidence::partial:
        return offered == Confidence::intact ? offered : current;
    case Confidence::unreadable:
        return offered;
    }
    return current;
}

/// The find's display name when it is one plain path component, else its numbered fallback name.
std::string quickLookFileName(const CarvedItem& item)
{
    const std::string& name = item.displayName;
    const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
                       && name.find('\0') == std::string::npos;
    return plain ? name : Namer::name(item.candidate, MediaMetadata{}, item.index);
}

/// The find's bytes in a file of its own; false when the copy fails part-way or cannot start.
bool copyFind(ByteReader& reader, const CarvedCandidate& candidate, const std::filesystem::path& to)
{
    try {
        RecoveryFiles::copyOut(reader, candidate.offset, candidate.length, to);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}

SerialQueue& AppModel::tileQueue()
{
    if (!m_tileQueue)
        m_tileQueue = std::make_unique<SerialQueue>("app.tarnwick.tile-loads");
    return *m_tileQueue;
}

std::shared_ptr<ByteReader> AppModel::tileReader() const { return m_previewReader ? m_previewReader : m_reader; }

void AppModel::loadTile(const CarvedItem& item, TileDone done) { loadTile(item, this, std::move(done)); }

LoadRequest AppModel::loadTile(const CarvedItem& item, QObject* context, TileDone done)
{
    LoadRequest request = LoadRequest::make();
    std::shared_ptr<ByteReader> reader = tileReader();
    if (!reader || m_decodeOverran.contains(item.id)) {
        if (done && context)
            done(std::nullopt);
        return request;
    }
    tileQueue().async([reader = std::move(reader), candidate = item.candidate, index = item.index,
                       enrich = !item.enriched, id = item.id, lifeline = m_lifeline, done = std::move(done),
                       cancelled = request.m_cancelled, context = QPointer<QObject>(context)] {
        // A tile scrolled past before its turn: its read would only delay the tiles now on screen.
        if (cancelled->load(std::memory_order_relaxed) || isGone(lifeline))
            return;
        TileLoad load = loadTileFrom(*reader, candidate, index, enrich);
        hop(lifeline, [id, load = std::move(load), done, cancelled, context](AppModel& model) {
            // What was read is kept even when nobody waits for it any more.
            if (load.decodeOverran)
                model.m_decodeOverran.insert(id);
            if (load.enrichment)
                model.applyTileEnrichment(id, *load.enrichment);
            if (load.image)
                model.m_thumbnailCache.insert(id, new QImage(*load.image));
            if (done && context && !cancelled->load(std::memory_order_relaxed))
                done(load.image);
        });
    });
    return request;
}

std::optional<QImage> AppModel::cachedThumbnail(const QUuid& id) const
{
    if (const QImage* image = m_thumbnailCache.object(id))
        return *image;
    return std::nullopt;
}

void AppModel::applyTileEnrichment(const QUuid& id, const TileEnrichment& enrichment)
{
    auto found = std::find_if(m_items.begin(), m_items.end(), [&id](const CarvedItem& item) { return item.id == id; });
    // Loads of the same find may overlap; only the first result counts.
    if (found == m_items.end() || found->enriched)
        return;
    CarvedItem& item = *found;
    item.candidate.confidence = raisedConfidence(item.candidate.confidence, enrichment.confidence);
    // A decoder that reads less than the scan did (a raw it cannot open) never erases what the scan knew.
    const bool keepsScanName = !enrichment.captureDate && item.captureDate;
    if (enrichment.captureDate)
        item.captureDate = enrichment.captureDate;
    if (enrichment.cameraModel)
        item.cameraModel = enrichment.cameraModel;
    item.pixelWidth = enrichment.pixelWidth;
    item.pixelHeight = enrichment.pixelHeight;
    if (enrichment.durationSeconds)
        item.durationSeconds = enrichment.durationSeconds;
    // Duplicate detection's hash stays unless the enrichment brings one.
    if (enrichment.contentHash)
        item.contentHash = enrichment.contentHash;
    // Released first, so that a find whose name comes out the same keeps it.
    if (!keepsScanName) {
        m_names.release(item.displayName);
        item.displayName = m_names.unique(enrichment.baseName);
    }
    item.enriched = true;
    emit itemChanged(static_cast<qsizetype>(found - m_items.begin()));
    persist({item});
}

void AppModel::quickLook(const QUuid& id)
{
    std::shared_ptr<ByteReader> reader = tileReader();
    auto found = std::find_if(m_items.begin(), m_items.end(), [&id](const CarvedItem& item) { return item.id == id; });
    if (!reader || found == m_items.end())
        return;
    const std::filesystem::path folder = QuickLookPresenter::cacheFolder().toStdString();
    const std::filesystem::path file = folder / quickLookFileName(*found);
    tileQueue().async([reader = std::move(reader), candidate = found->candidate, folder, file, lifeline = m_lifeline] {
        if (isGone(lifeline))
            return;
        // At most one copy exists at a time: the previous one goes before the next is written.
        QuickLookPresenter::clearCache();
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        if (!copyFind(*reader, candidate, file))
            return;
        hop(lifeline, [file](AppModel& model) {
            QuickLookPresenter& presenter =
                model.m_quickLookPresenter ? *model.m_quickLookPresenter : QuickLookPresenter::shared();
            presenter.show(QString::fromStdString(file.string()));
        });
    });
}

std::optional<PreviewContent> AppModel::cachedPreview(const QString& key) const
{
    auto found = m_previewCache.find(key);
    if (found == m_previewCache.end())
        return std::nullopt;
    return found->second;
}

void AppModel::cachePreview(PreviewContent content, const QString& key)
{
    m_previewCache.insert_or_assign(key, std::move(content));
    std::erase(m_previewOrder, key);
    m_previewOrder.push_back(key);
    while (m_previewOrder.size() > kPreviewCacheLimit) {
        m_previewCache.erase(m_previewOrder.front());
        m_previewOrder.erase(m_previewOrder.begin());
    }
    emit previewCacheChanged();
}

void AppModel::clearPreviewCache()
{
    m_previewCache.clear();
    m_previewOrder.clear();
    emit previewCacheChanged();
}

void AppModel::previewBytes(const CarvedItem& item, std::int64_t cap, BytesDone done)
{
    previewBytes(item, cap, this, std::move(done));
}

LoadRequest AppModel::previewBytes(const CarvedItem& item, std::int64_t cap, QObject* context, BytesDone done)
{
    LoadRequest request = LoadRequest::make();
    std::shared_ptr<ByteReader> reader = tileReader();
    if (!reader) {
        if (done && context)
            done(std::nullopt);
        return request;
    }
    tileQueue().async([reader = std::move(reader), candidate = item.candidate, cap, lifeline = m_lifeline,
                       done = std::move(done), cancelled = request.m_cancelled,
                       context = QPointer<QObject>(context)] {
        if (cancelled->load(std::memory_order_relaxed) || isGone(lifeline))
            return;
        std::optional<Bytes> bytes = readLeadingInPieces(*reader, candidate, cap);
        // Handed on, not copied: a still's bytes may run to hundreds of megabytes, and this is the GUI thread.
        hop(lifeline, [bytes = std::move(bytes), done, cancelled, context](AppModel&) mutable {
            if (done && context && !cancelled->load(std::memory_order_relaxed))
                done(std::move(bytes));
        });
    });
    return request;
}

}
