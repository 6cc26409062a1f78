#include "VideoPlayback/CarvedVideoView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "FrameConverter.hpp"
#include "VideoPlayback/CarvedVideoDevice.hpp"
#include "VideoPlayback/CarvedVideoLoader.hpp"

#include <QAudioOutput>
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

}

VideoHolder::VideoHolder(QObject* parent)
    : QObject(parent), m_player(new QMediaPlayer(this)), m_audio(new QAudioOutput(this))
{
    m_player->setAudioOutput(m_audio);
    // A loaded video shows its first frame until the user plays it: it plays muted up to that frame, then
    // waits paused at the start. (A preroll by pausing reads the stream to its end on this backend.)
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::LoadedMedia || m_player->playbackState() != QMediaPlayer::StoppedState
            || !m_player->videoSink())
            return;
        m_priming = true;
        m_audio->setMuted(true);
        connect(m_player->videoSink(), &QVideoSink::videoFrameChanged, this, &VideoHolder::endPriming,
                Qt::QueuedConnection);
        m_player->play();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, &VideoHolder::endPriming);
}

void VideoHolder::endPriming()
{
    if (!m_priming)
        return;
    m_priming = false;
    if (m_player->videoSink())
        disconnect(m_player->videoSink(), &QVideoSink::videoFrameChanged, this, &VideoHolder::endPriming);
    // Paused on the first frame shown; a seek back to 0 here would leave later paused seeks without a frame.
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    m_audio->setMuted(false);
}

VideoHolder::~VideoHolder()
{
    // The player lets go of the device before the device and its loader go.
    m_player->stop();
    m_player->setSourceDevice(nullptr);
    delete m_device;
}

void VideoHolder::load(const CarvedItem& item, std::shared_ptr<ByteReader> reader)
{
    if (!reader)
        return;
    auto loader = std::make_shared<CarvedVideoLoader>(std::move(reader), item.candidate);
    auto* device = new CarvedVideoDevice(loader);
    QUrl url(QString::fromStdString(CarvedVideoLoader::assetUrl(upperCaseId(item.id), fileExtension(item.candidate.type))));
    m_player->setSourceDevice(device, url);
    delete m_device;
    m_device = device;
    m_loader = std::move(loader);
}

PlayerView::PlayerView(QMediaPlayer* player, QWidget* parent)
    : QWidget(parent), m_sink(new QVideoSink(this))
{
    setAccessibleName(QStringLiteral("Video"));
    setMinimumSize(160, 120);

    m_controls = new QWidget(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(8, 4, 8, 4);
    m_playButton = new QToolButton(m_controls);
    m_playButton->setAutoRaise(true);
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_position = new QSlider(Qt::Horizontal, m_controls);
    m_position->setAccessibleName(QStringLiteral("Position"));
    m_time = new QLabel(m_controls);
    QPalette controlColours = m_controls->palette();
    controlColours.setColor(QPalette::WindowText, Palette::onImageCream());
    controlColours.setColor(QPalette::ButtonText, Palette::onImageCream());
    m_controls->setPalette(controlColours);
    m_time->setFont(Typeface::monoSmall());
    row->addWidget(m_playButton);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);

    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else
            m_player->play();
    });
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_scrubbing = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        m_scrubbing = false;
        if (m_player)
            m_player->setPosition(m_position->value());
    });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (m_player && action != QAbstractSlider::SliderMove)
            m_player->setPosition(m_position->sliderPosition());
    });

    // Frames become images off the GUI thread; only the finished image comes back.
    m_converterThread = new QThread(this);
    m_converterThread->setObjectName(QStringLiteral("video-frames"));
    m_converter = new FrameConverter;
    m_converter->moveToThread(m_converterThread);
    connect(m_converterThread, &QThread::finished, m_converter, &QObject::deleteLater);
    m_converterThread->start();
    connect(m_sink, &QVideoSink::videoFrameChanged, m_converter, &FrameConverter::offer, Qt::DirectConnection);
    connect(m_converter, &FrameConverter::imageReady, this, &PlayerView::showFrame, Qt::QueuedConnection);

    setPlayer(player);
    updateControls();
}

PlayerView::~PlayerView()
{
    detach();
    disconnect(m_sink, nullptr, m_converter, nullptr);
    m_converterThread->quit();
    m_converterThread->wait();
}

void PlayerView::setPlayer(QMediaPlayer* player)
{
    if (player == m_player)
        return;
    detach();
    m_player = player;
    m_frame = QImage();
    m_unplayable = false;
    attach();
    updateControls();
    update();
}

void PlayerView::attach()
{
    if (!m_player)
        return;
    m_player->setVideoSink(m_sink);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &PlayerView::updateControls);
    connect(m_player, &QMediaPlayer::durationChanged, this, &PlayerView::updateControls);
    connect(m_player, &QMediaPlayer::positionChanged, this, &PlayerView::updateControls);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error == QMediaPlayer::NoError || m_unplayable)
            return;
        m_unplayable = true;
        updateControls();
        update();
        emit unplayable();
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::InvalidMedia || m_unplayable)
            return;
        m_unplayable = true;
        updateControls();
        update();
        emit unplayable();
    });
}

void PlayerView::detach()
{
    if (!m_player)
        return;
    disconnect(m_player, nullptr, this, nullptr);
    if (m_player->videoSink() == m_sink)
        m_player->setVideoSink(nullptr);
    m_player = nullptr;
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
    bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    m_playButton->setIcon(controlIcon(playing));
    m_playButton->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    bool usable = m_player && !m_unplayable;
    m_playButton->setEnabled(usable);
    m_position->setEnabled(usable && m_player->isSeekable());
    qint64 duration = m_player ? m_player->duration() : 0;
    qint64 position = m_player ? m_player->position() : 0;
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
    m_view = new PlayerView(&m_holder.player(), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

CarvedVideoView::~CarvedVideoView()
{
    m_holder.player().pause();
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
    m_holder.player().pause();
    QWidget::hideEvent(event);
}

}
