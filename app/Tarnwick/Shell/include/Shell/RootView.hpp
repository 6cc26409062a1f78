#pragma once

#include "AppModel/AppModel.hpp"

#include <QUuid>
#include <QWidget>

#include <optional>

namespace tarnwick {

/// The main window's content: the one screen of the app model's stage. The first time it is shown it checks,
/// off the GUI thread, that a running disk helper is the one this program expects.
class RootView final : public QWidget {
    Q_OBJECT

public:
    explicit RootView(AppModel& model, QWidget* parent = nullptr);
    /// Leaves a running helper check to finish on its own.
    ~RootView() override;

    /// The screen shown now.
    QWidget* screen() const { return m_screen; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Which screen a stage shows; a done stage with another outcome is another screen.
    struct Route {
        AppModel::Stage screen = AppModel::Stage::source;
        std::optional<QUuid> outcome;
        bool operator==(const Route&) const = default;
    };

    Route currentRoute() const;
    void route();

    AppModel& m_model;
    QWidget* m_screen = nullptr;
    std::optional<Route> m_route;
    bool m_reconcileStarted = false;
};

}
