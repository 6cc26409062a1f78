// meta-dump FILE... --json: carves each file at offset 0 with the default carvers and prints, per file, one
// JSON object with the carver's find, the validator's verdict, the prefix details, the extracted metadata
// and the suggested name. Keep this output stable: other tools read it.

#include "CarveKit/DefaultCarvers.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "MediaMeta/Namer.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace tarnwick;
using nlohmann::json;

namespace {

// Caps the bytes handed to the prefix metadata reader: with the std::min in dump, a find of 3 MiB
// is read whole and one of 20 MiB only up to its first 8 MiB.
constexpr std::int64_t kPrefixBytes = 8'388'608;

// Turns an absent value into JSON null rather than dropping the key, so every object carries the
// same keys whether or not a value was found.
template <typename T> json orNull(const std::optional<T>& value)
{
    return value ? json(*value) : json(nullptr);
}

json dateOrNull(const std::optional<UtcTime>& time)
{
    return time ? json(CivilTime::iso8601(*time)) : json(nullptr);
}

json detailsJson(const ExifDetails& details)
{
    return {
        {"captureDate", dateOrNull(details.captureDate)},
        {"cameraMake", orNull(details.cameraMake)},
        {"cameraModel", orNull(details.cameraModel)},
        {"lensModel", orNull(details.lensModel)},
        {"exposureTime", orNull(details.exposureTime)},
        {"fNumber", orNull(details.fNumber)},
        {"iso", orNull(details.iso)},
        {"pixelWidth", orNull(details.pixelWidth)},
        {"pixelHeight", orNull(details.pixelHeight)},
        {"settingsLine", orNull(details.settingsLine())},
    };
}

json metadataJson(const MediaMetadata& metadata)
{
    return {
        {"captureDate", dateOrNull(metadata.captureDate)},
        {"cameraModel", orNull(metadata.cameraModel)},
        {"durationSeconds", orNull(metadata.durationSeconds)},
    };
}

// Tries the carvers in list order at offset 0; the first whose header test passes and whose carve
// returns a find wins. A carver whose header matches but whose carve yields nothing falls through
// to the next, and an empty list or no match gives nullopt.
std::optional<CarvedCandidate> carveAtStart(ByteReader& reader, const CarverList& carvers)
{
    for (const auto& carver : carvers) {
        // Each carver asks for its own header length, so the header is read again for every
        // carver.
        Bytes header = reader.read(0, carver->headerLength());
        if (!carver->matches(header))
            continue;
        if (auto candidate = carver->carve(reader, 0))
            return candidate;
    }
    return std::nullopt;
}

json dump(const std::string& path, const CarverList& carvers)
{
    // Every object starts with the path; a file nothing carves gets only "type": null, and an
    // exception leaves the keys set before it plus "error".
    json out = {{"file", path}};
    try {
        FileByteReader reader(path);
        auto candidate = carveAtStart(reader, carvers);
        if (!candidate) {
            out["type"] = nullptr;
            return out;
        }
        // A find's length may be zero or smaller than the cap; the read is bounded by whichever is
        // smaller.
        Bytes prefix = reader.read(candidate->offset, std::min(candidate->length, kPrefixBytes));
        MediaMetadata metadata = MetadataExtractor::extract(reader, *candidate);
        out["type"] = std::string(rawValue(candidate->type));
        out["length"] = candidate->length;
        out["confidence"] = std::string(rawValue(candidate->confidence));
        out["validation"] = std::string(rawValue(MediaValidator::validate(reader, *candidate)));
        out["details"] = detailsJson(PrefixMetadata::details(candidate->type, prefix));
        out["metadata"] = metadataJson(metadata);
        out["name"] = Namer::name(*candidate, metadata, 1);
    } catch (const std::exception& error) {
        out["error"] = error.what();
    }
    return out;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    bool asJson = false;
    // "--json" may stand anywhere among the arguments; every other argument is taken as a file,
    // even one starting with a dash.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            asJson = true;
        else
            files.emplace_back(argv[i]);
    }
    if (!asJson || files.empty()) {
        std::cerr << "usage: meta-dump FILE... --json\n";
        return 2;
    }
    // Third-party decoders see these bytes only in a worker process with a deadline, as in the application.
    DecodeWorkers::takeImageDecodes();
    // The carver list is built once and shared by all files.
    CarverList carvers = DefaultCarvers::make();
    for (const auto& file : files)
        std::cout << dump(file, carvers).dump() << '\n';
    return 0;
}
