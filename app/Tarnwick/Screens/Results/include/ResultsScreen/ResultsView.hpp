#pragma once

#include "Model/ResultsQuery.hpp"
#include "ResultsScreen/HostedScreens.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

class QStackedLayout;
class QStackedWidget;

namespace tarnwick {

class AppModel;
class EmptyResults;
class ResultsGrid;
class ResultsHeader;
class ResultsNotices;
class ResultsSidebar;
class ResultsTable;

/// The results screen: header, filter sidebar, notices, the finds as a grid, a table or an empty state, and
/// the recover bar; the preview screen takes the place of all of it while a find is previewed. Everything
/// shown is derived from the app model's finds and filters after each change; the screen keeps only the
/// view mode (a user setting) and the finds of an open recover sheet.
class ResultsView final : public QWidget {
    Q_OBJECT

public:
    enum class ViewMode { grid, list };

    /// The finds a recover sheet was opened for.
    struct RecoverBatch {
        QUuid id = QUuid::createUuid();
        std::vector<CarvedItem> items;
    };

    explicit ResultsView(AppModel& model, QWidget* parent = nullptr);
    ~ResultsView() override;

    ViewMode viewMode() const { return m_viewMode; }
    /// Stores the mode in the settings and shows the grid or the table.
    void setViewMode(ViewMode mode);

    /// Opens the recover sheet for the app model's recovery targets; nothing when there are none.
    void openRecoverSheet();
    const std::optional<RecoverBatch>& recoverItems() const { return m_recoverItems; }

    /// What the last derivation gave.
    const ResultsQuery::Derivation& derivation() const { return m_derivation; }

    ResultsHeader* header() const { return m_header; }
    ResultsSidebar* sidebar() const { return m_sidebar; }
    ResultsNotices* notices() const { return m_notices; }
    EmptyResults* emptyResults() const { return m_empty; }
    /// The grid while the grid is shown, else null.
    ResultsGrid* grid() const { return m_grid; }
    /// The table while the table is shown, else null.
    ResultsTable* table() const { return m_table; }
    QWidget* recoverBar() const { return m_recoverBar.widget; }
    /// The preview screen while a find is previewed, else null.
    QWidget* preview() const { return m_preview.widget; }
    QWidget* recoverSheet() const { return m_sheet; }
    QWidget* refusalAlert() const { return m_alert; }

    static std::string_view rawValue(ViewMode mode);
    static std::optional<ViewMode> viewModeFrom(std::string_view raw);

private:
    void derive();
    /// Derives at the next turn of the event loop: finds changed in place many at a time (tile loads,
    /// duplicate marking) cost one derivation.
    void scheduleDerive();
    static constexpr int kEnrichedDeriveDelayMs = 150;
    void showDerivation();
    /// Makes the grid or the table anew: each starts without focus and with its first sort order.
    void rebuildFinds();
    void showPreviewOrContent();
    void followOutcome();
    void followBlock();
    void closeRecoverSheet();
    HostedScreens::FindRefs previewOrder() const;

    AppModel& m_model;
    ViewMode m_viewMode = ViewMode::grid;
    ResultsQuery::Index m_index;
    ResultsQuery::Derivation m_derivation;
    bool m_derivePending = false;
    /// The finds were replaced or appended since the hosted screens were last handed their lists.
    bool m_findsMoved = false;
    HostedScreens::FindRefs m_handedVisible;
    HostedScreens::FindRefs m_handedOrder;

    QStackedLayout* m_screenStack = nullptr;
    QWidget* m_content = nullptr;
    ResultsHeader* m_header = nullptr;
    ResultsSidebar* m_sidebar = nullptr;
    ResultsNotices* m_notices = nullptr;
    QStackedWidget* m_finds = nullptr;
    EmptyResults* m_empty = nullptr;
    ResultsGrid* m_grid = nullptr;
    ResultsTable* m_table = nullptr;
    HostedScreens::RecoverBar m_recoverBar;
    HostedScreens::Preview m_preview;

    std::optional<RecoverBatch> m_recoverItems;
    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_alert;
    std::optional<QUuid> m_alertBlockID;
    std::optional<QUuid> m_outcomeID;
};

}
