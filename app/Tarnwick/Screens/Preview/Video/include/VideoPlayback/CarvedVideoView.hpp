#pragma once

#include "Model/CarvedItem.hpp"

#include <QImage>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QUrl>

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
/// may ask it for bytes. The player, its audio output, its sink and the device it reads are made, driven and
/// torn down on a thread of their own: the media framework's start-up, reads, prerolls and stops (which may
/// take a second) never hold the GUI thread. The holder mirrors the player's state for the GUI and queues the
/// user's commands to that thread.
class VideoHolder : public QObject {
    Q_OBJECT
public:
    explicit VideoHolder(QObject* parent = nullptr);
    /// Hands the player to its thread to be stopped and freed there; returns without waiting for it.
    ~VideoHolder() override;

    /// Lives on the player's thread: connect to its signals, call it only through the holder. Null until
    /// playerReady().
    QMediaPlayer* player() const { return m_player; }
    /// Where the player's frames arrive, on the player's thread; null until playerReady().
    QVideoSink* videoSink() const { return m_sink; }
    CarvedVideoLoader* loader() const { return m_loader.get(); }
    /// The thread the player lives on.
    QThread* playerThread() const { return m_thread; }

    /// Presents `item` to the player under its private address; without a reader the player stays empty.
    /// Playback does not start by itself.
    void load(const CarvedItem& item, std::shared_ptr<ByteReader> reader);
    /// True while the player runs muted to its first frame after loading.
    bool isPriming() const;

    void play();
    void pause();
    void setPosition(qint64 milliseconds);

    // The player's state as last reported.
    const QUrl& source() const { return m_source; }
    QMediaPlayer::PlaybackState playbackState() const { return m_state; }
    qint64 duration() const { return m_duration; }
    qint64 position() const { return m_position; }
    bool isSeekable() const { return m_seekable; }
    /// The player found the video impossible to play (an error, or media it cannot read).
    bool isUnplayable() const { return m_unplayable; }

signals:
    /// The player and its sink exist.
    void playerReady();
    /// Any of the mirrored values changed.
    void stateChanged();
    void unplayable();

private:
    struct Engine;
    template <typename Job> void post(Job job);
    void follow(QMediaPlayer* player, QVideoSink* sink);
    void markUnplayable();

    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
    std::shared_ptr<Engine> m_engine;
    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    std::shared_ptr<CarvedVideoLoader> m_loader;
    QUrl m_source;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    bool m_seekable = false;
    bool m_unplayable = false;
};

/// Shows the frames of a holder's player letter-boxed inside its bounds, with inline controls (play or pause,
/// position, time) and the crossed-out play symbol when the video cannot be played.
class PlayerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerView(VideoHolder* holder, QWidget* parent = nullptr);
    ~PlayerView() override;

    /// Shows another holder's player only when it is not the one already shown.
    void setHolder(VideoHolder* holder);
    VideoHolder* holder() const { return m_holder; }

    /// The last frame the player handed over, as an image; null before the first.
    QImage currentFrame() const { return m_frame; }
    /// Whether the player reported that the video cannot be played.
    bool isUnplayable() const { return m_unplayable; }
    /// Where the frame is drawn: the widget's picture area with the frame's aspect ratio kept.
    QRect frameRect() const;
    QToolButton* playButton() const { return m_playButton; }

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

    QPointer<VideoHolder> m_holder;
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
