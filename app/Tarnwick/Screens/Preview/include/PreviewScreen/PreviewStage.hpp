#pragma once

#include "AppModel/LoadRequest.hpp"
#include "AppModel/PreviewContent.hpp"
#include "DesignWidgets/PaintedElements.hpp"
#include "Model/CarvedItem.hpp"
#include "VideoPlayback/CarvedVideoView.hpp"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <optional>

class QAbstractButton;
class QTimer;

namespace tarnwick {

class AppModel;

/// The large area of the preview screen: the current still, fitted and never enlarged past its pixel size, a
/// video player for a video, the damaged-file note for a find that does not decode, or a spinner while it
/// loads; with Previous and Next at its sides. Loads run once per find; a result for a find the stage has
/// left only fills the model's preview cache, so stepping back to it is instant.
class PreviewStage : public QWidget, public PaintedElements {
    Q_OBJECT
public:
    /// The most bytes of a still read for its preview.
    static constexpr std::int64_t kStillByteCap = 268'435'456;
    static constexpr int kPadding = 28;
    /// Loads kept going at once, the current find's included: a quick walk leaves the last few finds passed
    /// over decoding for the cache, and older ones are dropped, so memory stays bounded however fast one steps.
    static constexpr std::size_t kLoadsInFlight = 4;

    explicit PreviewStage(AppModel& model, QWidget* parent = nullptr);
    ~PreviewStage() override;

    /// Shows `item`; a new find starts its load (or takes its cached preview at once).
    void setItem(const CarvedItem& item, bool canGoBack, bool canGoForward);
    /// No find at all: an empty stage.
    void clearItem();

    const std::optional<CarvedItem>& item() const { return m_item; }
    /// A load for the current find is still under way (the spinner shows).
    bool isLoading() const;
    /// The current find's load finished without a picture (the damaged-file note shows).
    bool showsDamagedNote() const;
    /// Where the still is drawn; nothing while no still shows.
    std::optional<QRectF> imageRect() const;
    const std::optional<PreviewContent>& content() const { return m_content; }
    /// Keys of the loads still under way, oldest first.
    std::vector<QString> loadsInFlight() const;
    CarvedVideoView* videoView() const { return m_video; }
    QAbstractButton* previousButton() const { return m_previous; }
    QAbstractButton* nextButton() const { return m_next; }

    /// Beside the two buttons: the still as an image named "Photo", the spinner named "Loading preview", or
    /// the damaged-file note.
    std::vector<PaintedElement> paintedElements() const override;
    void doPaintedElementAction(const QString&, const QString&) override {}

signals:
    void goRequested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    void finishLoad(const QString& key, std::optional<PreviewContent> content);
    void forgetLoad(std::uint64_t serial);
    void showContent(std::optional<PreviewContent> content, const QString& key);
    void layoutChildren();
    void updateSpinner();
    QString key() const;
    QSizeF stillSize(const QRectF& area) const;
    QRectF spinnerRect() const;

    AppModel& m_model;
    std::optional<CarvedItem> m_item;
    std::optional<PreviewContent> m_content;
    std::optional<QString> m_loadedKey;
    QPixmap m_pixmap;
    QPixmap m_scaled;
    struct Load {
        QString key;
        std::uint64_t serial = 0;
        LoadRequest request;
    };
    /// Oldest first; the last is the newest find asked for.
    std::deque<Load> m_loads;
    std::uint64_t m_loadSerial = 0;
    QPointer<CarvedVideoView> m_video;
    QAbstractButton* m_previous = nullptr;
    QAbstractButton* m_next = nullptr;
    QTimer* m_spinnerTimer = nullptr;
    int m_spinnerAngle = 0;
};

}
