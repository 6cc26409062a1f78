#pragma once

#include <QIODevice>

#include <cstdint>
#include <memory>

namespace tarnwick {

class CarvedVideoLoader;

/// A seekable device over one carved video for the media player. Reads are served from a few cached pieces
/// that the loader's queue fills (the next piece is fetched ahead while the current one is used), so the
/// player's reads on the GUI thread wait at most for one piece after a jump and usually not at all.
class CarvedVideoDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr int kMaxCachedPieces = 4;

    explicit CarvedVideoDevice(std::shared_ptr<CarvedVideoLoader> loader, QObject* parent = nullptr);
    ~CarvedVideoDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    /// True once a read of the source failed; the device then reads as ended.
    bool readFailed() const { return m_readFailed; }
    /// Pieces requested from the loader so far (fetched ahead ones included).
    int piecesRequested() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Shared;
    struct Piece;
    class PieceRequest;

    std::shared_ptr<Piece> piece(std::int64_t index);
    void fetchAhead(std::int64_t index);

    std::shared_ptr<CarvedVideoLoader> m_loader;
    std::shared_ptr<Shared> m_shared;
    bool m_readFailed = false;
};

}
