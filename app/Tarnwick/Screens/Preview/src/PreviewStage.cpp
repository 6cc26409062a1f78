#include "PreviewScreen/PreviewStage.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "PreviewScreen/PreviewLoader.hpp"
#include "StageNavButton.hpp"
#include "VideoPlayback/CarvedVideoView.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>
#include <QtMath>

namespace tarnwick {

namespace {

constexpr int kNavInset = 18;
constexpr int kSpinnerSide = 32;

QString damagedSymbolName() { return QStringLiteral("photo.badge.exclamationmark"); }
QString damagedNote() { return QStringLiteral("This file doesn’t open as a picture. It may be too damaged to show."); }
QString previousSymbolName() { return QStringLiteral("chevron.left"); }
QString nextSymbolName() { return QStringLiteral("chevron.right"); }

/// Decodes run here, two at a time at most, so stepping quickly through big raw files cannot hold many
/// full-resolution bitmaps at once.
QThreadPool& decodePool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

/// The screen's long edge in pixels: the longest edge a preview is decoded at.
int screenLongEdge()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return PreviewLoader::kDefaultMaxPixel;
    QSize size = screen->size() * screen->devicePixelRatio();
    return std::max({size.width(), size.height(), 1024});
}

/// The picture in the screen's pixel format and no larger than the screen, made here on the decoder's thread:
/// the loader already fits it, and this keeps the GUI thread from ever converting or scaling a large picture
/// each time it is shown (and the cache from holding one).
void fitForScreen(PreviewContent& content, int screenLongEdgePixels)
{
    if (!content.image || content.image->isNull())
        return;
    QImage& image = *content.image;
    if (std::max(image.width(), image.height()) > screenLongEdgePixels)
        image = image.scaled(screenLongEdgePixels, screenLongEdgePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage::Format native = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != native)
        image.convertTo(native);
    content.shownLongEdge = std::max(image.width(), image.height());
}

constexpr qreal kStillRadius = 6;
constexpr qreal kStillShadowBlur = 25;
constexpr qreal kStillShadowDrop = 20;

/// The still's shadow at any size from one small blurred rounded rectangle: its corners are drawn as they
/// are and its edges and middle stretched, which is exact for a rectangle at least as large as the small one.
/// Every still has a size of its own, and blurring a whole new shadow on each step held the GUI thread.
void paintStillShadow(QPainter& painter, const QRectF& still, const QColor& color)
{
    // The corner's curve (continuous corners reach past their radius) and the blur on both sides of the edge.
    const qreal corner = 2 * kStillRadius + 2 * kStillShadowBlur;
    const qreal side = 2 * (corner - kStillShadowBlur) + 8;
    if (still.width() < side || still.height() < side) {
        paintShadow(painter, continuousRoundedRect(still, kStillRadius), color, kStillShadowBlur, 0, kStillShadowDrop);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    struct Template {
        qreal ratio = 0;
        QRgb color = 0;
        QImage image;
    };
    thread_local Template made;
    const qreal extent = side + 2 * kStillShadowBlur;
    if (made.image.isNull() || made.ratio != ratio || made.color != color.rgba()) {
        QImage image(QSize(qCeil(extent * ratio), qCeil(extent * ratio)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter templatePainter(&image);
        QRectF shape(kStillShadowBlur, kStillShadowBlur, side, side);
        paintShadow(templatePainter, continuousRoundedRect(shape, kStillRadius), color, kStillShadowBlur, 0, 0);
        templatePainter.end();
        made = {ratio, color.rgba(), image};
    }
    // Three columns and rows of the template in its pixels, and of the target in points.
    const qreal sourceEdges[] = {0, corner * ratio, (extent - corner) * ratio, extent * ratio};
    const QRectF shadow = still.adjusted(-kStillShadowBlur, -kStillShadowBlur, kStillShadowBlur, kStillShadowBlur)
                              .translated(0, kStillShadowDrop);
    const qreal targetX[] = {shadow.left(), shadow.left() + corner, shadow.right() - corner, shadow.right()};
    const qreal targetY[] = {shadow.top(), shadow.top() + corner, shadow.bottom() - corner, shadow.bottom()};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawImage(QRectF(QPointF(targetX[column], targetY[row]), QPointF(targetX[column + 1], targetY[row + 1])),
                              made.image,
                              QRectF(QPointF(sourceEdges[column], sourceEdges[row]),
                                     QPointF(sourceEdges[column + 1], sourceEdges[row + 1])));
}

}

PreviewStage::PreviewStage(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(200, 160);
    m_previous = new StageNavButton(previousSymbolName(), QStringLiteral("Previous"), this);
    m_next = new StageNavButton(nextSymbolName(), QStringLiteral("Next"), this);
    // Key presses act at once (a button's own shortcut animates its click and swallows quick repeats).
    auto* left = new QShortcut(QKeySequence(Qt::Key_Left), this);
    auto* right = new QShortcut(QKeySequence(Qt::Key_Right), this);
    connect(left, &QShortcut::activated, this, [this] { if (m_previous->isEnabled()) emit goRequested(-1); });
    connect(right, &QShortcut::activated, this, [this] { if (m_next->isEnabled()) emit goRequested(+1); });
    connect(m_previous, &QAbstractButton::clicked, this, [this] { emit goRequested(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { emit goRequested(+1); });
    installPaintedElementsAccessibility(*this, QAccessible::Grouping, true);
    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        update();
    });
}

PreviewStage::~PreviewStage()
{
    for (const Load& load : m_loads)
        load.request.cancel();
}

QString PreviewStage::key() const
{
    return m_item ? m_item->id.toString(QUuid::WithoutBraces) : QString();
}

void PreviewStage::setItem(const CarvedItem& item, bool canGoBack, bool canGoForward)
{
    m_previous->setEnabled(canGoBack);
    m_next->setEnabled(canGoForward);
    bool sameFind = m_item && m_item->id == item.id;
    m_item = item;
    if (sameFind)
        return;

    // Every find gets a player of its own; leaving a video pauses it with its view.
    delete m_video;
    if (group(item.candidate.type) == CarvedTypeGroup::video) {
        m_video = new CarvedVideoView(m_model, item, this);
        m_video->show();
        layoutChildren();
    }
    // A preview already in the cache shows at once, without the spinner: load() takes it before anything else.
    load();
    updateSpinner();
    update();
}

void PreviewStage::clearItem()
{
    delete m_video;
    m_item.reset();
    m_previous->setEnabled(false);
    m_next->setEnabled(false);
    updateSpinner();
    update();
}

void PreviewStage::load()
{
    if (!m_item || group(m_item->candidate.type) == CarvedTypeGroup::video)
        return;
    const QString itemKey = key();
    if (auto cached = m_model.cachedPreview(itemKey)) {
        showContent(std::move(cached), itemKey);
        return;
    }
    // Back on a find whose load still runs: it becomes the newest again instead of starting over.
    auto running = std::find_if(m_loads.begin(), m_loads.end(), [&](const Load& load) { return load.key == itemKey; });
    if (running != m_loads.end()) {
        Load again = *running;
        m_loads.erase(running);
        m_loads.push_back(std::move(again));
        return;
    }
    const CarvedType type = m_item->candidate.type;
    const int screenEdge = screenLongEdge();
    const std::uint64_t serial = ++m_loadSerial;
    auto request = std::make_shared<LoadRequest>();
    // Listed first: without an open source the answer comes before previewBytes() returns.
    m_loads.push_back({itemKey, serial, LoadRequest()});
    *request = m_model.previewBytes(*m_item, kStillByteCap, this,
                                    [this, itemKey, serial, type, screenEdge, request](std::optional<Bytes> bytes) {
        if (!bytes || bytes->empty()) {
            forgetLoad(serial);
            finishLoad(itemKey, std::nullopt);
            return;
        }
        QPointer<PreviewStage> stage(this);
        QPointer<AppModel> model(&m_model);
        auto shared = std::make_shared<Bytes>(std::move(*bytes));
        LoadRequest cancel = *request;
        // The find on screen decodes before the ones passed over.
        const int priority = itemKey == key() ? 1 : 0;
        decodePool().start([stage, model, itemKey, serial, type, screenEdge, shared, cancel]() mutable {
            // Dropped while it waited for a decoder: its bytes go without being decoded.
            if (cancel.isCancelled())
                return;
            PreviewContent content = PreviewLoader::load(*shared, type, screenEdge);
            shared.reset();
            fitForScreen(content, screenEdge);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [stage, model, itemKey, serial, content = std::move(content)] {
                if (stage)
                    stage->forgetLoad(serial);
                // Every finished decode fills the cache, even for a find the stage has left.
                if (model)
                    model->cachePreview(content, itemKey);
                if (stage)
                    stage->finishLoad(itemKey, content);
            }, Qt::QueuedConnection);
        }, priority);
    });
    for (Load& load : m_loads)
        if (load.serial == serial)
            load.request = *request;
    // The oldest find passed over gives way; its read is skipped if it has not begun.
    while (m_loads.size() > kLoadsInFlight) {
        m_loads.front().request.cancel();
        m_loads.pop_front();
    }
}

void PreviewStage::forgetLoad(std::uint64_t serial)
{
    auto found = std::find_if(m_loads.begin(), m_loads.end(), [&](const Load& load) { return load.serial == serial; });
    if (found != m_loads.end())
        m_loads.erase(found);
}

std::vector<QString> PreviewStage::loadsInFlight() const
{
    std::vector<QString> keys;
    for (const Load& load : m_loads)
        keys.push_back(load.key);
    return keys;
}

void PreviewStage::finishLoad(const QString& itemKey, std::optional<PreviewContent> content)
{
    if (itemKey != key())
        return;
    showContent(std::move(content), itemKey);
}

void PreviewStage::showContent(std::optional<PreviewContent> content, const QString& itemKey)
{
    m_content = std::move(content);
    m_loadedKey = itemKey;
    m_pixmap = m_content && m_content->image ? QPixmap::fromImage(*m_content->image) : QPixmap();
    m_scaled = QPixmap();
    updateSpinner();
    update();
}

bool PreviewStage::isLoading() const
{
    return m_item && group(m_item->candidate.type) != CarvedTypeGroup::video && m_loadedKey != key();
}

bool PreviewStage::showsDamagedNote() const
{
    return m_item && group(m_item->candidate.type) != CarvedTypeGroup::video && m_loadedKey == key() && m_pixmap.isNull();
}

void PreviewStage::updateSpinner()
{
    if (isLoading())
        m_spinnerTimer->start();
    else
        m_spinnerTimer->stop();
}

QRectF PreviewStage::spinnerRect() const
{
    return QRectF(width() / 2.0 - kSpinnerSide / 2.0, height() / 2.0 - kSpinnerSide / 2.0, kSpinnerSide, kSpinnerSide);
}

std::vector<PaintedElement> PreviewStage::paintedElements() const
{
    auto onScreen = [this](const QRectF& rect) {
        const QRect aligned = rect.toAlignedRect();
        return QRect(mapToGlobal(aligned.topLeft()), aligned.size());
    };
    if (auto still = imageRect())
        return {{QStringLiteral("still"), QAccessible::Graphic, QStringLiteral("Photo"), {}, onScreen(*still), {}, {}}};
    if (showsDamagedNote())
        return {{QStringLiteral("note"), QAccessible::StaticText, damagedNote(), {}, onScreen(rect()), {}, {}}};
    if (isLoading()) {
        PaintedElement spinner {QStringLiteral("spinner"), QAccessible::ProgressBar, QStringLiteral("Loading preview"),
            {}, onScreen(spinnerRect()), {}, {}};
        spinner.state.busy = true;
        return {spinner};
    }
    return {};
}

QSizeF PreviewStage::stillSize(const QRectF& area) const
{
    // Never enlarged past the picture's own pixels.
    qreal scale = std::max<qreal>(1.0, devicePixelRatioF());
    QSizeF natural(m_pixmap.width() / scale, m_pixmap.height() / scale);
    QSizeF fitted = natural.scaled(area.size(), Qt::KeepAspectRatio);
    if (fitted.width() > natural.width() || fitted.height() > natural.height())
        return natural;
    return fitted;
}

std::optional<QRectF> PreviewStage::imageRect() const
{
    if (m_pixmap.isNull() || m_loadedKey != key() || !m_item || group(m_item->candidate.type) == CarvedTypeGroup::video)
        return std::nullopt;
    QRectF area = QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (area.isEmpty())
        return std::nullopt;
    QSizeF size = stillSize(area);
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void PreviewStage::resizeEvent(QResizeEvent*)
{
    m_scaled = QPixmap();
    layoutChildren();
}

void PreviewStage::layoutChildren()
{
    int y = (height() - StageNavButton::kSide) / 2;
    m_previous->move(kNavInset, y);
    m_next->move(width() - kNavInset - StageNavButton::kSide, y);
    if (m_video) {
        m_video->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
        m_video->lower();
    }
}

void PreviewStage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::previewStage());
    if (!m_item || group(m_item->candidate.type) == CarvedTypeGroup::video)
        return;

    if (auto target = imageRect()) {
        QPainterPath shape = continuousRoundedRect(*target, kStillRadius);
        QColor shadow = Palette::shadow();
        shadow.setAlphaF(shadow.alphaF() * 0.6f);
        paintStillShadow(painter, *target, shadow);
        QSize pixels = (target->size() * devicePixelRatioF()).toSize();
        if (m_scaled.isNull() || m_scaled.size() != pixels) {
            m_scaled = m_pixmap.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            m_scaled.setDevicePixelRatio(devicePixelRatioF());
        }
        painter.save();
        painter.setClipPath(shape);
        painter.drawPixmap(target->topLeft(), m_scaled);
        painter.restore();
        return;
    }

    QColor cream = Palette::onImageCream();
    if (showsDamagedNote()) {
        cream.setAlphaF(0.8f);
        const QString text = damagedNote();
        QFont font = Typeface::body();
        QFontMetrics metrics(font);
        QRectF area = QRectF(rect()).adjusted(kPadding * 2, kPadding, -kPadding * 2, -kPadding);
        int side = Symbol::side(Typeface::body());
        QRectF textBounds = metrics.boundingRect(area.toRect(), Qt::AlignCenter | Qt::TextWordWrap, text);
        qreal total = side + 6 + textBounds.width();
        qreal x = std::max(area.left(), area.center().x() - total / 2);
        QRectF symbolRect(x, area.center().y() - side / 2.0, side, side);
        Symbol::paint(painter, symbolRect, damagedSymbolName(), Typeface::body(), cream);
        painter.setFont(font);
        painter.setPen(cream);
        QRectF textRect(symbolRect.right() + 6, area.top(), area.right() - symbolRect.right() - 6, area.height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
        return;
    }

    if (isLoading()) {
        const QRectF spinner = spinnerRect();
        QPen track(QColor(cream.red(), cream.green(), cream.blue(), 50), 3);
        painter.setPen(track);
        painter.drawEllipse(spinner.adjusted(2, 2, -2, -2));
        QPen arc(cream, 3, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(arc);
        painter.drawArc(spinner.adjusted(2, 2, -2, -2), -m_spinnerAngle * 16, 100 * 16);
    }
}

}
