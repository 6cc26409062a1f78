#pragma once

#include "Model/CarvedItem.hpp"

#include <QImage>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAudioOutput;
class QLabel;
class QThread;
class QSlider;
class QToolButton;
class QVideoFrame;
class QVideoSink;

namespace tarnwick {

class AppModel;
class ByteReader;
class CarvedVideoDevice;
class CarvedVideoLoader;
class FrameConverter;

/// Owns the player of one video view and the loader that feeds it; the loader lives as long as the player
/// may ask it for bytes.
class VideoHolder : public QObject {
    Q_OBJECT
public:
    explicit VideoHolder(QObject* parent = nullptr);
    ~VideoHolder() override;

    QMediaPlayer& player() { return *m_player; }
    CarvedVideoLoader* loader() const { return m_loader.get(); }
    CarvedVideoDevice* device() const { return m_device; }

    /// Presents `item` to the player under its private address; without a reader the player stays empty.
    /// Playback does not start by itself.
    void load(const CarvedItem& item, std::shared_ptr<ByteReader> reader);
    /// True while the player runs muted to its first frame after loading.
    bool isPriming() const { return m_priming; }

private:
    void endPriming();

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
    std::shared_ptr<CarvedVideoLoader> m_loader;
    CarvedVideoDevice* m_device = nullptr;
    bool m_priming = false;
};

/// Shows the frames of a player letter-boxed inside its bounds, with inline controls (play or pause, position,
/// time) and the crossed-out play symbol when the video cannot be played.
class PlayerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerView(QMediaPlayer* player, QWidget* parent = nullptr);
    ~PlayerView() override;

    /// Sets the player again only when it is not the one already shown.
    void setPlayer(QMediaPlayer* player);
    QMediaPlayer* player() const { return m_player; }

    /// The last frame the player handed over, as an image; null before the first.
    QImage currentFrame() const { return m_frame; }
    /// Whether the player reported that the video cannot be played.
    bool isUnplayable() const { return m_unplayable; }
    /// Where the frame is drawn: the widget's picture area with the frame's aspect ratio kept.
    QRect frameRect() const;

signals:
    void frameShown();
    void unplayable();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void attach();
    void detach();
    void showFrame(const QImage& image);
    void updateControls();
    QRect pictureArea() const;

    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QImage m_frame;
    bool m_unplayable = false;
    bool m_scrubbing = false;
    QToolButton* m_playButton = nullptr;
    QSlider* m_position = nullptr;
    QWidget* m_controls = nullptr;
    QLabel* m_time = nullptr;
    FrameConverter* m_converter = nullptr;
    QThread* m_converterThread = nullptr;
};

/// The preview stage's view of an mp4 or mov find: a player over the find's bytes, read through the app
/// model's preview reader (else its reader). Leaving the view pauses the player.
class CarvedVideoView : public QWidget {
    Q_OBJECT
public:
    CarvedVideoView(AppModel& model, const CarvedItem& item, QWidget* parent = nullptr);
    ~CarvedVideoView() override;

    const CarvedItem& item() const { return m_item; }
    VideoHolder& holder() { return m_holder; }
    PlayerView& playerView() { return *m_view; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppModel& m_model;
    CarvedItem m_item;
    VideoHolder m_holder;
    PlayerView* m_view = nullptr;
    bool m_loaded = false;
};

}
