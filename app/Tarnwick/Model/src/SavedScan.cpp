/*
 * Converts scan items field by field between the in-memory carved form and the saved form. It also
 * builds the text keys that name a saved scan of a device or of a disk image.
 */
#include "Model/SavedScan.hpp"

namespace tarnwick {

SavedItem toSavedItem(const CarvedItem& item)
{
    // The braced list follows SavedItem's member order, so reordering those members changes which
    // value lands in which field without any error.
    return SavedItem{item.candidate, item.index, item.displayName, item.contentHash, item.isDuplicate,
                     item.captureDate, item.cameraModel, item.enriched, item.pixelWidth, item.pixelHeight,
                     item.durationSeconds};
}

CarvedItem toCarvedItem(const SavedItem& saved)
{
    CarvedItem item;
    item.candidate = saved.candidate;
    item.index = saved.index;
    item.displayName = saved.displayName;
    item.contentHash = saved.contentHash;
    item.isDuplicate = saved.isDuplicate;
    item.captureDate = saved.captureDate;
    item.cameraModel = saved.cameraModel;
    item.pixelWidth = saved.pixelWidth;
    item.pixelHeight = saved.pixelHeight;
    item.durationSeconds = saved.durationSeconds;
    item.enriched = saved.enriched;
    return item;
}

// A missing model or media name becomes "?". For example, no model, media "SD" and 64 bytes give
// dev|?|SD|64, so devices missing the same parts with equal sizes share a key.
std::string deviceIdentityKey(const std::optional<std::string>& deviceModel,
                              const std::optional<std::string>& mediaName, std::int64_t sizeBytes)
{
    return "dev|" + deviceModel.value_or("?") + "|" + mediaName.value_or("?") + "|" + std::to_string(sizeBytes);
}

std::string diskImageIdentityKey(const std::filesystem::path& path, std::int64_t sizeBytes)
{
    return "img|" + path.string() + "|" + std::to_string(sizeBytes);
}

}
