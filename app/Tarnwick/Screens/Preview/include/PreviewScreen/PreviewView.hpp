#pragma once

#include "Model/CarvedItem.hpp"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tarnwick {

class AppModel;
class FilmStrip;
class PreviewSidePanel;
class PreviewStage;

/// The preview screen, shown by the results screen in place of its content while the model's
/// `previewItemID` is set: one find large with its neighbours in a film strip and its details beside it.
/// It keeps no list of its own: the results screen hands it the visible finds in their shown order, and
/// every step writes `previewItemID`.
class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(AppModel& model, QWidget* parent = nullptr);

    /// The finds that can be walked, in the order the results screen shows them.
    void setOrder(std::vector<CarvedItem> order);
    const std::vector<CarvedItem>& order() const { return m_order; }

    /// Position of the current find in the order; 0 when it is not there or the order is empty.
    std::size_t index() const;
    /// Moves `previewItemID` by `step` finds, clamped to the order; nothing for an empty order.
    void go(int step);

    /// "· 3 of 1,204"
    QString counterText() const;

    PreviewStage& stage() const { return *m_stage; }
    FilmStrip& filmStrip() const { return *m_strip; }
    PreviewSidePanel& sidePanel() const { return *m_panel; }
    QPushButton* backButton() const { return m_back; }

private:
    void rebuild();
    void quickLookRequested();
    void takeChangedFinds(qsizetype first, qsizetype last);

    AppModel& m_model;
    std::vector<CarvedItem> m_order;
    /// Where each find of m_order stands, so that a find the model completes in place is found at once.
    QHash<QUuid, std::size_t> m_positions;
    QWidget* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_back = nullptr;
    QWidget* m_body = nullptr;
    PreviewStage* m_stage = nullptr;
    FilmStrip* m_strip = nullptr;
    PreviewSidePanel* m_panel = nullptr;
};

}
