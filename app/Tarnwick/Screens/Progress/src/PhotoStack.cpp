/*
 * Shows up to three recovered stills as a fanned stack of matted photo frames. On first show it
 * reads and decodes thumbnails of the first three paths on a thread-pool thread and hands them
 * back to the GUI thread through the application object. apply turns them into pixmaps and marks
 * the stack settled. It then either jumps to the end pose or runs a spring-timed animation moving
 * the frames from a shared, lowered start into their slots. Nothing is painted before apply, and
 * settled is emitted once the images are in place whether or not the animation runs.
 */
#include "TarnwickProgressScreens/PhotoStack.hpp"

#include "Look.hpp"

#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ImageIO/DecodeJob.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVariantAnimation>

#include <cmath>
#include <fstream>

namespace tarnwick {

namespace {

// The end pose of one frame is its offset from the widget's centre and its rotation in degrees.
struct Slot {
    double x;
    double y;
    double angle;
};
// The slots run left, right, then centre; the centre frame is painted last and so sits on top.
constexpr Slot kSlots[3] = {{-55, 6, -8}, {55, -8, 7}, {0, 14, -1}};

constexpr int kMaxPixelSize = 400;
/// A still larger than this is not read for a 138-point frame; its slot shows the placeholder.
constexpr std::int64_t kMaxStillBytes = 256LL * 1024 * 1024;
constexpr QSizeF kPhotoSize(138, 104);
constexpr double kMat = 6;

// Reads a whole file into memory; missing, empty, over-limit or short-read files give nullopt.
std::optional<std::vector<std::uint8_t>> readStill(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > static_cast<std::uintmax_t>(kMaxStillBytes))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

QImage thumbnail(const std::filesystem::path& path)
{
    const auto bytes = readStill(path);
    if (!bytes)
        return {};
    // Recovered files hold a card's bytes: they decode in a worker process like any find.
    DecodeJob job;
    job.picture = JobPicture::thumbnail;
    job.maxPixelSize = kMaxPixelSize;
    std::optional<DecodedImage> decoded = runDecodeJob(job, *bytes).picture;
    if (!decoded || decoded->width <= 0 || decoded->height <= 0)
        return {};
    const QImage::Format format = decoded->layout == PixelLayout::rgba ? QImage::Format_RGBA8888
                                                                       : QImage::Format_ARGB32_Premultiplied;
    // copy() detaches the image from decoded's pixel buffer, which is freed when this function
    // returns.
    return QImage(decoded->pixels.data(), decoded->width, decoded->height, decoded->bytesPerRow, format).copy();
}

// Linear blend: progress 0 gives from, 1 gives to, and 0.5 gives the midpoint.
double mix(double from, double to, double progress)
{
    return from + (to - from) * progress;
}

}

PhotoStack::PhotoStack(std::vector<std::filesystem::path> stills, bool animates, QWidget* parent)
    : QWidget(parent)
    , m_stills(std::move(stills))
    , m_animates(animates)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibility(*this, QAccessible::Graphic, QStringLiteral("Recovered files"));
}

PhotoStack::~PhotoStack() = default;

// Touches no member, so it can run on a worker thread; a slot with no path or a failed decode
// stays a null image.
std::array<QImage, 3> PhotoStack::thumbnails(const std::vector<std::filesystem::path>& stills)
{
    std::array<QImage, 3> images;
    for (std::size_t slot = 0; slot < images.size() && slot < stills.size(); ++slot)
        images[slot] = thumbnail(stills[slot]);
    return images;
}

bool PhotoStack::isAtRest() const
{
    // The stack is at rest once images have arrived and no animation is running, which is true
    // straight after apply when nothing animates.
    return m_settled && (!m_animation || m_animation->state() == QAbstractAnimation::Stopped);
}

void PhotoStack::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Decoding starts on the first show only; later shows keep what was loaded.
    if (m_started)
        return;
    m_started = true;
    // Decoding stays off the GUI thread; the images come back through the application object, which
    // outlives this stack, and are dropped when the stack is gone by then.
    QPointer<PhotoStack> self(this);
    // The paths are copied into the task, so the worker never reads the widget's members.
    QThreadPool::globalInstance()->start([self, stills = m_stills] {
        std::array<QImage, 3> images = thumbnails(stills);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, images = std::move(images)] {
                if (self)
                    self->apply(images);
            },
            Qt::QueuedConnection);
    });
}

void PhotoStack::apply(const std::array<QImage, 3>& images)
{
    for (std::size_t slot = 0; slot < images.size(); ++slot)
        m_pixmaps[slot] = images[slot].isNull() ? QPixmap() : QPixmap::fromImage(images[slot]);
    m_settled = true;
    // With animation off for this stack or system-wide, the frames jump straight to their end
    // pose.
    if (!m_animates || !Motion::animationsEnabled()) {
        m_progress = 1;
        update();
        emit settled();
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    const Spring spring = Motion::photoStack();
    m_animation->setDuration(spring.durationMs());
    m_animation->setEasingCurve(spring.easingCurve());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = 1;
        update();
    });
    m_animation->start();
    // settled is emitted as the animation starts, not when it ends; isAtRest tells the two apart.
    emit settled();
}

void PhotoStack::paintEvent(QPaintEvent*)
{
    // Before the images arrive nothing is drawn, not even empty frames.
    if (!m_settled)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF frameSize(kPhotoSize.width() + 2 * kMat, kPhotoSize.height() + 2 * kMat);
    const QPointF centre = QRectF(rect()).center();
    for (std::size_t slot = 0; slot < 3; ++slot) {
        const Slot& place = kSlots[slot];
        painter.save();
        painter.setOpacity(std::clamp(m_progress, 0.0, 1.0));
        // Progress moves each frame from the centre, 40 lower, unrotated and at 0.92 scale, into
        // its slot. For example, at 0.5 the left frame sits at (−27.5, 23), turned −4°, at scale
        // 0.96.
        painter.translate(centre + QPointF(mix(0, place.x, m_progress), mix(40, place.y, m_progress)));
        painter.rotate(mix(0, place.angle, m_progress));
        const double scale = mix(0.92, 1, m_progress);
        painter.scale(scale, scale);
        const QRectF frame(QPointF(-frameSize.width() / 2, -frameSize.height() / 2), frameSize);

        const QPainterPath mat = continuousRoundedRect(frame, 8);
        QColor shadow = Palette::shadow();
        shadow.setAlphaF(0.35);
        paintShadow(painter, mat, shadow, 14, 0, 12);
        painter.fillPath(mat, Palette::card());
        const QRectF photo = frame.adjusted(kMat, kMat, -kMat, -kMat);
        painter.setClipPath(continuousRoundedRect(photo, 5));
        painter.fillRect(photo, Palette::panel());
        const QPixmap& pixmap = m_pixmaps[slot];
        if (pixmap.isNull())
            Symbol::paint(painter, photo, QStringLiteral("photo"), Glyph::frame(), Palette::ink3());
        else
            painter.drawPixmap(photo, pixmap, look::aspectFillSource(pixmap.deviceIndependentSize(), photo.size()));
        painter.restore();
    }
}

}
