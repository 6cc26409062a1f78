#pragma once

#include "Model/CarvedItem.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

/// Summary of one saved scan.
struct SavedScanMeta {
    int version = 2;
    std::string identityKey;
    std::string sourceName;
    std::int64_t sizeBytes = 0;
    Date savedAt;
    std::int64_t itemCount = 0;
    std::int64_t bytesScanned = 0;
    bool isComplete = false;

    bool operator==(const SavedScanMeta&) const = default;
};

/// The stored form of a find: every field of CarvedItem except `id`.
struct SavedItem {
    CarvedCandidate candidate;
    std::int64_t index = 0;
    std::string displayName;
    std::optional<std::string> contentHash;
    bool isDuplicate = false;
    std::optional<Date> captureDate;
    std::optional<std::string> cameraModel;
    bool enriched = false;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<double> durationSeconds;

    bool operator==(const SavedItem&) const = default;
};

/// One saved scan as loaded back, finds in index order.
struct SavedScan {
    SavedScanMeta meta;
    std::vector<std::uint64_t> fingerprint;
    std::vector<SavedItem> items;
};

SavedItem toSavedItem(const CarvedItem& item);
/// A restored find: the saved fields and a fresh id.
CarvedItem toCarvedItem(const SavedItem& saved);

/// "dev|model|media name|size"; an absent model or media name is written "?".
std::string deviceIdentityKey(const std::optional<std::string>& deviceModel,
                              const std::optional<std::string>& mediaName, std::int64_t sizeBytes);
/// "img|path|size".
std::string diskImageIdentityKey(const std::filesystem::path& path, std::int64_t sizeBytes);

}
