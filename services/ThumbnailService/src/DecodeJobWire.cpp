/*
 * Packs and unpacks the fixed-size headers of decode jobs: the job header, the "opened"
 * acknowledgement and the outcome header. Each header is written field by field through
 * wirecodec's Writer and read back in the same order through Reader. Decoding refuses a wrong
 * magic, unknown enum values and dimensions outside int range, but leaves byte counts unchecked.
 * isPlausible then compares a decoded outcome header with the job it answers, before any payload
 * is read. The job header is 4 u32 plus 3 u64, 40 bytes; the outcome header is 6 u32, 1 u64, 4 u32
 * and 8 u64, 112 bytes.
 */
#include "ThumbnailService/DecodeJobWire.hpp"

#include "WireCodec.hpp"

#include <bit>

namespace tarnwick::decodewire {

using wirecodec::Reader;
using wirecodec::Writer;

namespace {

// The picture choice fills the low two bits; the other job options are single bits above it.
constexpr std::uint32_t kPictureMask = 0x3;
constexpr std::uint32_t kRawFlag = 1u << 2;
constexpr std::uint32_t kValidateFlag = 1u << 3;
constexpr std::uint32_t kExifFlag = 1u << 4;

// Outcome flags are a bit space separate from the job flags; each bit marks an optional outcome
// field as present.
constexpr std::uint32_t kOpenedFlag = 1u << 0;
constexpr std::uint32_t kPropertiesFlag = 1u << 1;
constexpr std::uint32_t kValidationPictureFlag = 1u << 2;
constexpr std::uint32_t kPictureFlag = 1u << 3;
constexpr std::uint32_t kDurationFlag = 1u << 4;

// Dimensions travel as 64-bit fields; anything outside int range is refused rather than narrowed.
std::optional<int> narrow(std::uint64_t field)
{
    // The field is read as signed, so an encoded −1 (all bits set) comes back as −1, while 2^31 or
    // more is refused.
    const auto value = static_cast<std::int64_t>(field);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::array<std::uint8_t, kJobHeaderSize> encode(const JobHeader& header)
{
    // Masked so that a stray picture value cannot spill into the raw flag's bit.
    std::uint32_t flags = static_cast<std::uint32_t>(header.job.picture) & kPictureMask;
    if (header.job.raw)
        flags |= kRawFlag;
    if (header.job.validate)
        flags |= kValidateFlag;
    if (header.job.exif)
        flags |= kExifFlag;
    std::array<std::uint8_t, kJobHeaderSize> out{};
    Writer w(out);
    w.u32(kJobMagic);
    w.u32(header.id);
    w.u32(static_cast<std::uint32_t>(header.kind));
    w.u32(flags);
    // Sign-extended through int64, so a negative size keeps its value when narrow() reads it back.
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(header.job.maxPixelSize)));
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(header.job.unknownSizeMaxPixel)));
    w.u64(header.byteCount);
    return out;
}

std::optional<JobHeader> decodeJobHeader(std::span<const std::uint8_t, kJobHeaderSize> bytes)
{
    Reader r(bytes);
    // Checked again here, so a buffer that is not a job header yields nothing.
    if (r.u32() != kJobMagic)
        return std::nullopt;
    JobHeader header;
    header.id = r.u32();
    const std::uint32_t kind = r.u32();
    // Only kinds 1 and 2 are accepted; 0, 3 or any other value refuses the header.
    if (kind != static_cast<std::uint32_t>(JobKind::image) && kind != static_cast<std::uint32_t>(JobKind::movie))
        return std::nullopt;
    header.kind = static_cast<JobKind>(kind);
    const std::uint32_t flags = r.u32();
    // The two bits can hold 3, one more than the largest picture value; 3 is refused.
    if ((flags & kPictureMask) > static_cast<std::uint32_t>(JobPicture::preview))
        return std::nullopt;
    header.job.picture = static_cast<JobPicture>(flags & kPictureMask);
    header.job.raw = (flags & kRawFlag) != 0;
    header.job.validate = (flags & kValidateFlag) != 0;
    header.job.exif = (flags & kExifFlag) != 0;
    // Both fields are read before the check so that the reader stays at the byte count's offset.
    const auto maxPixel = narrow(r.u64());
    const auto unknownSize = narrow(r.u64());
    if (!maxPixel || !unknownSize)
        return std::nullopt;
    header.job.maxPixelSize = *maxPixel;
    header.job.unknownSizeMaxPixel = *unknownSize;
    header.byteCount = r.u64();
    return header;
}

std::array<std::uint8_t, kOpenedSize> encodeOpened(std::uint32_t id)
{
    std::array<std::uint8_t, kOpenedSize> out{};
    Writer w(out);
    w.u32(kOpenedMagic);
    w.u32(id);
    return out;
}

// Both the magic and the id must match; a reply to another job counts as not opened.
bool isOpened(std::span<const std::uint8_t, kOpenedSize> bytes, std::uint32_t id)
{
    Reader r(bytes);
    return r.u32() == kOpenedMagic && r.u32() == id;
}

std::array<std::uint8_t, kOutcomeHeaderSize> encodeOutcomeHeader(std::uint32_t id, const DecodeOutcome& outcome)
{
    std::uint32_t flags = 0;
    if (outcome.opened)
        flags |= kOpenedFlag;
    if (outcome.properties)
        flags |= kPropertiesFlag;
    if (outcome.validationPicture)
        flags |= kValidationPictureFlag;
    if (outcome.picture)
        flags |= kPictureFlag;
    if (outcome.durationSeconds)
        flags |= kDurationFlag;
    // Absent properties are written as default fields; the decoder keeps them only when
    // kPropertiesFlag is set.
    const ImageProperties properties = outcome.properties.value_or(ImageProperties{});
    const DecodedImage* picture = outcome.picture ? &*outcome.picture : nullptr;
    std::array<std::uint8_t, kOutcomeHeaderSize> out{};
    Writer w(out);
    w.u32(kOutcomeMagic);
    w.u32(id);
    w.u32(flags);
    w.u32(static_cast<std::uint32_t>(outcome.container));
    w.u32(static_cast<std::uint32_t>(outcome.validationStatus));
    w.u32(static_cast<std::uint32_t>(picture ? picture->layout : PixelLayout::bgraPremultiplied));
    w.u64(outcome.imageCount);
    // Signed values travel as their bit patterns and are cast back to int32 on decoding, so
    // negatives survive.
    w.u32(static_cast<std::uint32_t>(properties.width));
    w.u32(static_cast<std::uint32_t>(properties.height));
    w.u32(static_cast<std::uint32_t>(properties.orientation));
    // Padding that puts the following u64 fields at offset 48.
    w.u32(0);
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(picture ? picture->width : 0)));
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(picture ? picture->height : 0)));
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(picture ? picture->bytesPerRow : 0)));
    // Bit-cast so that the double arrives exactly as sent.
    w.u64(std::bit_cast<std::uint64_t>(outcome.durationSeconds.value_or(0.0)));
    w.u64(outcome.exifOffset);
    w.u64(outcome.exifLength);
    w.u64(outcome.exifCopy.size());
    w.u64(picture ? picture->pixels.size() : 0);
    return out;
}

std::optional<OutcomeHeader> decodeOutcomeHeader(std::span<const std::uint8_t, kOutcomeHeaderSize> bytes)
{
    Reader r(bytes);
    if (r.u32() != kOutcomeMagic)
        return std::nullopt;
    OutcomeHeader header;
    DecodeOutcome& outcome = header.outcome;
    header.id = r.u32();
    const std::uint32_t flags = r.u32();
    const std::uint32_t container = r.u32();
    const std::uint32_t status = r.u32();
    const std::uint32_t layout = r.u32();
    // Any enum value beyond the largest known one refuses the whole header rather than being cast.
    if (container > static_cast<std::uint32_t>(ImageContainer::raw)
        || status > static_cast<std::uint32_t>(ImageStatus::unknownType)
        || layout > static_cast<std::uint32_t>(PixelLayout::rgba))
        return std::nullopt;
    outcome.opened = (flags & kOpenedFlag) != 0;
    outcome.container = static_cast<ImageContainer>(container);
    outcome.validationStatus = static_cast<ImageStatus>(status);
    outcome.validationPicture = (flags & kValidationPictureFlag) != 0;
    outcome.imageCount = static_cast<std::size_t>(r.u64());
    ImageProperties properties;
    properties.width = static_cast<std::int32_t>(r.u32());
    properties.height = static_cast<std::int32_t>(r.u32());
    properties.orientation = static_cast<std::int32_t>(r.u32());
    // Skips the padding word.
    r.u32();
    if (flags & kPropertiesFlag)
        outcome.properties = properties;
    // Read and range-checked even when no picture is flagged; the encoder writes zeros then, and
    // zeros pass.
    const auto width = narrow(r.u64());
    const auto height = narrow(r.u64());
    const auto bytesPerRow = narrow(r.u64());
    if (!width || !height || !bytesPerRow)
        return std::nullopt;
    if (flags & kPictureFlag) {
        DecodedImage picture;
        picture.width = *width;
        picture.height = *height;
        picture.bytesPerRow = *bytesPerRow;
        // Only the sizes are set here; pixels stays empty until the payload is read after the
        // header.
        picture.layout = static_cast<PixelLayout>(layout);
        outcome.picture = std::move(picture);
    }
    // Read in every case to keep the reader in step; kept only when kDurationFlag is set.
    const double duration = std::bit_cast<double>(r.u64());
    if (flags & kDurationFlag)
        outcome.durationSeconds = duration;
    outcome.exifOffset = static_cast<std::size_t>(r.u64());
    outcome.exifLength = static_cast<std::size_t>(r.u64());
    header.exifCopyBytes = r.u64();
    header.pixelBytes = r.u64();
    return header;
}

bool isPlausible(const OutcomeHeader& header, const JobHeader& job)
{
    // An answer to another job, or one announcing more EXIF bytes than the cap, is refused.
    if (header.id != job.id || header.exifCopyBytes > kMaxExifCopyBytes)
        return false;
    const DecodeOutcome& outcome = header.outcome;
    if (!outcome.picture)
        return header.pixelBytes == 0;
    const DecodedImage& picture = *outcome.picture;
    // Each row needs 4 bytes per pixel; for example, width 64 needs at least 256 bytes per row.
    if (picture.width < 1 || picture.height < 1 || picture.bytesPerRow < 4 * std::int64_t(picture.width))
        return false;
    // The product is taken in int64, so 32-bit sides cannot overflow it.
    if (std::int64_t(picture.width) * picture.height > kMaxDecodedPixels)
        return false;
    // A small picture asked for never comes back larger than asked.
    const int asked = job.job.maxPixelSize;
    // Only thumbnail jobs are held to the asked size; a preview may come back larger.
    if (job.job.picture == JobPicture::thumbnail && (picture.width > asked || picture.height > asked))
        return false;
    std::int64_t needed = 0;
    // A row count times row length that overflows int64 is refused instead of wrapping.
    if (__builtin_mul_overflow(std::int64_t(picture.height), std::int64_t(picture.bytesPerRow), &needed))
        return false;
    // Must match exactly; for example, 32 rows of 256 bytes must announce 8192 pixel bytes.
    return header.pixelBytes == static_cast<std::uint64_t>(needed);
}

} // namespace tarnwick::decodewire
