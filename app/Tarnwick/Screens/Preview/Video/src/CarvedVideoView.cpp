#include "VideoPlayback/CarvedVideoView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "FrameConverter.hpp"
#include "VideoPlayback/CarvedVideoDevice.hpp"
#include "VideoPlayback/CarvedVideoLoader.hpp"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVideoSink>

#include <atomic>
#include <mutex>
#include <set>

namespace tarnwick {

namespace {

constexpr int kControlsHeight = 36;

/// Play and pause drawn in the colour of text over pictures, for the dark stage.
QIcon controlIcon(bool playing)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::onImageCream());
    if (playing) {
        painter.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
    } else {
        QPolygonF triangle({QPointF(9, 5), QPointF(26, 16), QPointF(9, 27)});
        painter.drawPolygon(triangle);
    }
    return QIcon(pixmap);
}

std::string upperCaseId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

/// Player and frame threads still ending; the application waits for them as it quits, so that none is cut
/// off in the middle of the media framework's teardown.
struct PlayerThreads {
    std::mutex mutex;
    std::set<QThread*> running;

    static PlayerThreads& shared()
    {
        static PlayerThreads* threads = [] {
            auto* created = new PlayerThreads;
            qAddPostRoutine([] {
                std::set<QThread*> left;
                {
                    std::lock_guard lock(PlayerThreads::shared().mutex);
                    left = PlayerThreads::shared().running;
                }
                for (QThread* thread : left)
                    thread->wait(5'000);
            });
            return created;
        }();
        return *threads;
    }

    void track(QThread* thread)
    {
        {
            std::lock_guard lock(mutex);
            running.insert(thread);
        }
        QObject::connect(thread, &QThread::finished, thread, [this, thread] {
            std::lock_guard lock(mutex);
            running.erase(thread);
        }, Qt::DirectConnection);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
};

}

/// What the player's thread owns; touched only there, but for the priming flag and the holder.
struct VideoHolder::Engine {
    /// Guards `holder`, which the holder clears as it goes: nothing is sent to it after that.
    std::mutex mutex;
    VideoHolder* holder = nullptr;
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
    QVideoSink* sink = nullptr;
    CarvedVideoDevice* device = nullptr;
    std::shared_ptr<CarvedVideoLoader> loader;
    std::atomic<bool> priming{false};
    QMetaObject::Connection primingFrame;

    void endPriming()
    {
        if (!priming.exchange(false))
            return;
        QObject::disconnect(primingFrame);
        // Paused on the first frame shown; a seek back to 0 here would leave later paused seeks without a frame.
        if (player->playbackState() == QMediaPlayer::PlayingState)
            player->pause();
        audio->setMuted(false);
    }
};

template <typename Job>
void VideoHolder::post(Job job)
{
    QMetaObject::invokeMethod(m_context, [engine = m_engine, job = std::move(job)]() mutable { job(*engine); },
                              Qt::QueuedConnection);
}

VideoHolder::VideoHolder(QObject* parent)
    : QObject(parent), m_engine(std::make_shared<Engine>())
{
    m_engine->holder = this;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("video-player"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    PlayerThreads::shared().track(m_thread);
    m_thread->start();
    // Made on its own thread, so that its pipeline and the reads of its source run there; the first player
    // of a run also loads the media framework, which takes a while. Commands wait in the thread's queue.
    QMetaObject::invokeMethod(m_context, [engine = m_engine, context = m_context] {
        engine->player = new QMediaPlayer;
        engine->audio = new QAudioOutput(engine->player);
        engine->sink = new QVideoSink;
        engine->player->setAudioOutput(engine->audio);
        engine->player->setVideoSink(engine->sink);
        // A loaded video shows its first frame until the user plays it: it plays muted up to that frame,
        // then waits paused at the start. (A preroll by pausing reads the stream to its end on this backend.)
        QObject::connect(engine->player, &QMediaPlayer::mediaStatusChanged, context,
                         [engine = engine.get(), context](QMediaPlayer::MediaStatus status) {
            if (status != QMediaPlayer::LoadedMedia || engine->player->playbackState() != QMediaPlayer::StoppedState)
                return;
            engine->priming = true;
            engine->audio->setMuted(true);
            engine->primingFrame = QObject::connect(engine->sink, &QVideoSink::videoFrameChanged, context,
                                                    [engine] { engine->endPriming(); }, Qt::QueuedConnection);
            engine->player->play();
        });
        QObject::connect(engine->player, &QMediaPlayer::errorOccurred, context, [engine = engine.get()] { engine->endPriming(); });
        std::lock_guard lock(engine->mutex);
        if (engine->holder)
            engine->holder->follow(engine->player, engine->sink);
    }, Qt::QueuedConnection);
}

// On the player's thread, before any source is set: the holder mirrors what the player reports.
void VideoHolder::follow(QMediaPlayer* player, QVideoSink* sink)
{
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        m_state = state;
        emit stateChanged();
    });
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        m_duration = duration;
        emit stateChanged();
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        m_position = position;
        emit stateChanged();
    });
    connect(player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        m_seekable = seekable;
        emit stateChanged();
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError)
            markUnplayable();
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            markUnplayable();
    });
    QMetaObject::invokeMethod(this, [this, player, sink] {
        m_player = player;
        m_sink = sink;
        emit playerReady();
    }, Qt::QueuedConnection);
}

VideoHolder::~VideoHolder()
{
    {
        std::lock_guard lock(m_engine->mutex);
        m_engine->holder = nullptr;
    }
    // Stopping a pipeline can take a second; it happens on the player's thread, which then ends itself.
    QMetaObject::invokeMethod(m_context, [engine = m_engine, context = m_context, thread = m_thread] {
        engine->priming = false;
        QObject::disconnect(engine->primingFrame);
        // The player lets go of the device before the device and its loader go.
        engine->player->stop();
        engine->player->setSourceDevice(nullptr);
        delete engine->device;
        engine->device = nullptr;
        delete engine->player;
        engine->player = nullptr;
        delete engine->sink;
        engine->sink = nullptr;
        engine->loader.reset();
        context->deleteLater();
        thread->quit();
    }, Qt::QueuedConnection);
}

void VideoHolder::markUnplayable()
{
    if (m_unplayable)
        return;
    m_unplayable = true;
    emit stateChanged();
    emit unplayable();
}

bool VideoHolder::isPriming() const
{
    return m_engine->priming.load();
}

void VideoHolder::load(const CarvedItem& item, std::shared_ptr<ByteReader> reader)
{
    if (!reader)
        return;
    auto loader = std::make_shared<CarvedVideoLoader>(std::move(reader), item.candidate);
    QUrl url(QString::fromStdString(CarvedVideoLoader::assetUrl(upperCaseId(item.id), fileExtension(item.candidate.type))));
    m_loader = loader;
    m_source = url;
    m_unplayable = false;
    post([loader, url](Engine& engine) {
        // Made here, so that the player's reads of it block this thread while a piece is fetched.
        auto* device = new CarvedVideoDevice(loader);
        engine.player->setSourceDevice(device, url);
        delete engine.device;
        engine.device = device;
        engine.loader = loader;
    });
    emit stateChanged();
}

void VideoHolder::play()
{
    post([](Engine& engine) {
        // Played by the user while priming: it keeps playing, with sound.
        if (engine.priming.exchange(false)) {
            QObject::disconnect(engine.primingFrame);
            engine.audio->setMuted(false);
        }
        engine.player->play();
    });
}

void VideoHolder::pause()
{
    post([](Engine& engine) {
        engine.endPriming();
        engine.player->pause();
    });
}

void VideoHolder::setPosition(qint64 milliseconds)
{
    post([milliseconds](Engine& engine) { engine.player->setPosition(milliseconds); });
}

PlayerView::PlayerView(VideoHolder* holder, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Video"));
    setMinimumSize(160, 120);

    m_controls = new QWidget(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(8, 4, 8, 4);
    m_playButton = new QToolButton(m_controls);
    m_playButton->setAutoRaise(true);
    m_playButton->setCursor(Qt::PointingHandCursor);
    // The style's light hover panel would hide the cream glyph; a faint wash of the on-image colour keeps it.
    QColor hover = Palette::onImage();
    hover.setAlphaF(0.16f);
    QColor pressed = Palette::onImage();
    pressed.setAlphaF(0.26f);
    auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    m_playButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; padding: 2px; }"
                                               "QToolButton:hover { background: %1; }"
                                               "QToolButton:pressed { background: %2; }")
                                    .arg(rgba(hover), rgba(pressed)));
    m_position = new QSlider(Qt::Horizontal, m_controls);
    m_position->setAccessibleName(QStringLiteral("Position"));
    m_time = new QLabel(m_controls);
    setTextColor(*m_controls, Palette::onImageCream);
    setPaletteColor(*m_controls, QPalette::ButtonText, Palette::onImageCream);
    m_time->setFont(Typeface::monoSmall());
    row->addWidget(m_playButton);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);

    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (!m_holder)
            return;
        if (m_holder->playbackState() == QMediaPlayer::PlayingState)
            m_holder->pause();
        else
            m_holder->play();
    });
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_scrubbing = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        m_scrubbing = false;
        if (m_holder)
            m_holder->setPosition(m_position->value());
    });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (m_holder && action != QAbstractSlider::SliderMove)
            m_holder->setPosition(m_position->sliderPosition());
    });

    // Frames become images off the GUI thread; only the finished image comes back.
    m_converterThread = new QThread;
    m_converterThread->setObjectName(QStringLiteral("video-frames"));
    PlayerThreads::shared().track(m_converterThread);
    m_converter = new FrameConverter;
    m_converter->moveToThread(m_converterThread);
    connect(m_converterThread, &QThread::finished, m_converter, &QObject::deleteLater);
    m_converterThread->start();
    connect(m_converter, &FrameConverter::imageReady, this, &PlayerView::showFrame, Qt::QueuedConnection);

    setHolder(holder);
    updateControls();
}

PlayerView::~PlayerView()
{
    detach();
    // A frame may be in the middle of its conversion, which can take a while; the thread ends on its own.
    disconnect(m_converter, nullptr, this, nullptr);
    m_converterThread->quit();
}

void PlayerView::setHolder(VideoHolder* holder)
{
    if (holder == m_holder)
        return;
    detach();
    m_holder = holder;
    m_frame = QImage();
    m_unplayable = false;
    attach();
    updateControls();
    update();
}

void PlayerView::attach()
{
    if (!m_holder)
        return;
    // Frames arrive on the player's thread and go straight to the converter's.
    auto takeFrames = [this] {
        if (m_holder && m_holder->videoSink())
            connect(m_holder->videoSink(), &QVideoSink::videoFrameChanged, m_converter, &FrameConverter::offer,
                    Qt::DirectConnection);
    };
    if (m_holder->videoSink())
        takeFrames();
    else
        connect(m_holder, &VideoHolder::playerReady, this, takeFrames);
    connect(m_holder, &VideoHolder::stateChanged, this, &PlayerView::updateControls);
    auto markUnplayable = [this] {
        if (m_unplayable)
            return;
        m_unplayable = true;
        updateControls();
        update();
        emit unplayable();
    };
    connect(m_holder, &VideoHolder::unplayable, this, markUnplayable);
    if (m_holder->isUnplayable())
        markUnplayable();
}

void PlayerView::detach()
{
    if (!m_holder)
        return;
    if (m_holder->videoSink())
        disconnect(m_holder->videoSink(), nullptr, m_converter, nullptr);
    disconnect(m_holder, nullptr, this, nullptr);
    m_holder = nullptr;
}

void PlayerView::showFrame(const QImage& image)
{
    if (m_unplayable)
        return;
    m_frame = image;
    update(pictureArea());
    emit frameShown();
}

void PlayerView::updateControls()
{
    bool playing = m_holder && m_holder->playbackState() == QMediaPlayer::PlayingState;
    m_playButton->setIcon(controlIcon(playing));
    m_playButton->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    bool usable = m_holder && !m_unplayable;
    m_playButton->setEnabled(usable);
    m_position->setEnabled(usable && m_holder->isSeekable());
    qint64 duration = m_holder ? m_holder->duration() : 0;
    qint64 position = m_holder ? m_holder->position() : 0;
    m_position->setRange(0, static_cast<int>(std::min<qint64>(duration, INT32_MAX)));
    if (!m_scrubbing)
        m_position->setValue(static_cast<int>(std::min<qint64>(position, INT32_MAX)));
    m_time->setText(Fmt::clock(position / 1000.0) + QStringLiteral(" / ")
                    + (duration > 0 ? Fmt::clock(duration / 1000.0) : QStringLiteral("—")));
}

QRect PlayerView::pictureArea() const
{
    return QRect(0, 0, width(), std::max(0, height() - kControlsHeight));
}

QRect PlayerView::frameRect() const
{
    QRect area = pictureArea();
    if (m_frame.isNull() || area.isEmpty())
        return area;
    QSize fitted = m_frame.size().scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void PlayerView::resizeEvent(QResizeEvent*)
{
    m_controls->setGeometry(0, height() - kControlsHeight, width(), kControlsHeight);
}

void PlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect area = pictureArea();
    painter.fillRect(rect(), Palette::previewStage());
    painter.fillRect(area, Qt::black);
    if (m_unplayable) {
        // The crossed-out play symbol that players show for content they cannot decode.
        int side = std::min({area.width(), area.height(), 96}) / 2;
        QPointF centre = QRectF(area).center();
        QPen pen(QColor(255, 255, 255, 200), std::max(2.0, side / 12.0));
        painter.setPen(pen);
        QPainterPath play;
        play.moveTo(centre + QPointF(-side * 0.35, -side * 0.45));
        play.lineTo(centre + QPointF(side * 0.5, 0));
        play.lineTo(centre + QPointF(-side * 0.35, side * 0.45));
        play.closeSubpath();
        painter.drawPath(play);
        painter.drawLine(centre + QPointF(-side * 0.6, side * 0.6), centre + QPointF(side * 0.6, -side * 0.6));
        return;
    }
    if (!m_frame.isNull())
        painter.drawImage(frameRect(), m_frame);
}

CarvedVideoView::CarvedVideoView(AppModel& model, const CarvedItem& item, QWidget* parent)
    : QWidget(parent), m_model(model), m_item(item), m_holder(this)
{
    setAccessibleName(QStringLiteral("Video"));
    m_view = new PlayerView(&m_holder, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

CarvedVideoView::~CarvedVideoView()
{
    m_holder.pause();
    delete m_view;
    m_view = nullptr;
}

void CarvedVideoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    auto reader = m_model.previewReader() ? m_model.previewReader() : m_model.reader();
    m_holder.load(m_item, reader);
}

void CarvedVideoView::hideEvent(QHideEvent* event)
{
    m_holder.pause();
    QWidget::hideEvent(event);
}

}
