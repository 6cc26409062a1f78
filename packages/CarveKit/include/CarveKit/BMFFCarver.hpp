#pragma once

#include "CarveKit/Carver.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class WalkMemo;
class WindowedReader;

/// Carves ISO base media files (MP4, MOV, HEIC, CR3) by walking the top-level boxes from the first one.
class BMFFCarver final : public Carver {
public:
    static constexpr std::int64_t kDefaultMaxLength = 68'719'476'736;
    /// Top-level boxes one walk reads before it is cut short as partial.
    static constexpr std::int64_t kMaxBoxes = 1'048'576;

    /// A box header as read: `size` includes the header; `extendsToEnd` when the size field is 0.
    struct Box {
        std::string type;
        std::int64_t size = 0;
        std::int64_t headerSize = 8;
        bool extendsToEnd = false;
    };

    /// `maxLength` bounds how far from the file's start the walk reads box headers.
    explicit BMFFCarver(std::int64_t maxLength = kDefaultMaxLength) : m_maxLength(maxLength) { }

    std::int64_t maxLength() const { return m_maxLength; }

    std::ptrdiff_t headerLength() const override { return 8; }
    bool matches(ByteSpan header) const override;
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;
    std::unique_ptr<CarveMemo> makeMemo() const override;
    std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const override;

    /// The box header at `at`, or nothing when any field is missing or invalid (too small, unprintable type).
    static std::optional<Box> readBox(WindowedReader& window, std::int64_t at);
    /// The file type a major brand stands for; unknown brands are MP4.
    static CarvedType brandToType(std::string_view majorBrand);

private:
    std::optional<CarvedCandidate> walk(ByteReader& reader, std::int64_t offset, WalkMemo* memo) const;

    std::int64_t m_maxLength;
};

}
