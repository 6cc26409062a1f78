#pragma once

#include "CarveKit/ByteReader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::testing_helpers {

/// A source of any size that holds zeros except where bytes were placed, so that structures describing
/// hundreds of MiB cost only their headers.
class SparseByteReader final : public ByteReader {
public:
    explicit SparseByteReader(std::int64_t size) : m_size(size) { }

    void place(std::int64_t at, const Bytes& bytes) { m_pieces[at] = bytes; }

    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        if (at < 0)
            throw ByteReaderError::negativeOffset(at);
        if (at >= m_size || length <= 0)
            return {};
        std::int64_t count = std::min(length, m_size - at);
        Bytes out(static_cast<std::size_t>(count), 0);
        for (const auto& [start, bytes] : m_pieces) {
            std::int64_t from = std::max(start, at);
            std::int64_t to = std::min(start + static_cast<std::int64_t>(bytes.size()), at + count);
            for (std::int64_t i = from; i < to; ++i)
                out[static_cast<std::size_t>(i - at)] = bytes[static_cast<std::size_t>(i - start)];
        }
        return out;
    }

private:
    std::int64_t m_size;
    std::map<std::int64_t, Bytes> m_pieces;
};

/// Bytes placed one after another from a start offset, with gaps where only the declared sizes matter.
class SparseLayout {
public:
    explicit SparseLayout(std::int64_t start) : m_position(start) { }

    std::unique_ptr<SparseByteReader> source(std::int64_t size = -1) const
    {
        auto reader = std::make_unique<SparseByteReader>(size >= 0 ? size : m_position);
        for (const auto& [at, bytes] : m_pieces)
            reader->place(at, bytes);
        return reader;
    }

protected:
    void put(const Bytes& bytes, std::int64_t advance)
    {
        m_pieces.emplace_back(m_position, bytes);
        m_position += advance;
    }

private:
    std::int64_t m_position;
    std::vector<std::pair<std::int64_t, Bytes>> m_pieces;
};

inline void appendU32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendU64(Bytes& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendText(Bytes& out, std::string_view text)
{
    for (char c : text)
        out.push_back(static_cast<std::uint8_t>(c));
}

/// `file` with `before` bytes of `fill` in front of it and `after` bytes behind it, as on a card.
inline Bytes surrounded(const Bytes& file, std::size_t before, std::size_t after, std::uint8_t fill)
{
    Bytes out(before + file.size() + after, fill);
    std::copy(file.begin(), file.end(), out.begin() + static_cast<std::ptrdiff_t>(before));
    return out;
}

/// Runs a shell command with its output discarded; true when it exits with 0.
inline bool runQuietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/// Small files made by the encoders that cameras' files resemble; a path is empty when its tool is missing.
struct EncodedSamples {
    std::filesystem::path mp4;
    std::filesystem::path mov;
    std::filesystem::path fragmentedMp4;
    std::filesystem::path png;
    std::filesystem::path heic;
};

inline EncodedSamples encodeSamples(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    auto made = [](bool ok, const std::filesystem::path& path) { return ok ? path : std::filesystem::path(); };
    EncodedSamples samples;
    // One ffmpeg run writes all three movies; its start-up is most of its cost.
    bool moviesMade = runQuietly("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5"
                                 " -c:v mpeg4 " + (folder / "plain.mp4").string() +
                                 " -c:v mpeg4 " + (folder / "plain.mov").string() +
                                 " -c:v mpeg4 -movflags frag_keyframe+empty_moov " + (folder / "fragmented.mp4").string());
    samples.mp4 = made(moviesMade, folder / "plain.mp4");
    samples.mov = made(moviesMade, folder / "plain.mov");
    samples.fragmentedMp4 = made(moviesMade, folder / "fragmented.mp4");
    samples.png = made(runQuietly("convert -seed 7 -size 160x120 plasma:fractal " + (folder / "still.png").string()),
                       folder / "still.png");
    if (!samples.png.empty())
        samples.heic = made(runQuietly("heif-enc -q 50 " + samples.png.string() + " -o " + (folder / "still.heic").string()),
                            folder / "still.heic");
    return samples;
}


}
