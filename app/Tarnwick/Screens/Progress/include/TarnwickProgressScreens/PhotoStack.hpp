#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <filesystem>
#include <vector>

class QVariantAnimation;

namespace tarnwick {

/// Up to three recovered photos as a small fanned stack. Their thumbnails are made off the GUI thread when
/// the stack is first shown; then the frames rise, fade in and fan out.
class PhotoStack : public QWidget {
    Q_OBJECT

public:
    PhotoStack(std::vector<std::filesystem::path> stills, bool animates, QWidget* parent = nullptr);
    ~PhotoStack() override;

    /// Thumbnails of the first three stills, at most 400 pixels on the long side and upright; a slot without
    /// a still, or whose file does not decode, is a null image. Slow: call it off the GUI thread.
    static std::array<QImage, 3> thumbnails(const std::vector<std::filesystem::path>& stills);

    /// The thumbnails have arrived and the frames stand (or are moving) in their fanned places.
    bool isSettled() const { return m_settled; }
    /// Settled and no longer moving: what a screenshot of the screen should wait for.
    bool isAtRest() const;
    bool hasImage(int slot) const { return !m_pixmaps.at(static_cast<std::size_t>(slot)).isNull(); }

signals:
    void settled();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const std::array<QImage, 3>& images);

    std::vector<std::filesystem::path> m_stills;
    bool m_animates;
    bool m_started = false;
    bool m_settled = false;
    /// 0 before the frames settle, 1 once they stand in place; a spring may overshoot in between.
    double m_progress = 0;
    std::array<QPixmap, 3> m_pixmaps;
    QVariantAnimation* m_animation = nullptr;
};

}
