#pragma once

#include "Model/ResultsQuery.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppModel;
class SectionLabel;

/// One facet of the sidebar: its title, its count at the trailing edge and a fill while it is chosen.
class SidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarRow(QWidget* parent = nullptr);

    void setRow(const QString& title, std::int64_t count, bool selected);
    /// What a click does.
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    QString title() const { return text(); }
    std::int64_t count() const { return m_count; }
    bool isSelected() const { return m_selected; }
    /// How strongly the selection fill is drawn: 0 or 1, in between while it animates.
    qreal selectionProgress() const { return m_progress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t m_count = 0;
    bool m_selected = false;
    qreal m_progress = 0;
    QVariantAnimation m_animation;
    std::function<void()> m_action;
};

/// A label stretched over the row with a small switch at its trailing edge.
class SidebarSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarSwitch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The filter sidebar: type group, quality, month and camera facets with their counts, the duplicate and
/// small-image switches, and a footer with the version and the update link. Clicks write the app model's
/// filters; the counts come from the results screen.
class ResultsSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 220;

    explicit ResultsSidebar(AppModel& model, QWidget* parent = nullptr);

    /// Shows these counts and the app model's current filters.
    void setCounts(const SidebarCounts& counts);

    /// Every facet row in order, for tests and accessibility.
    std::vector<SidebarRow*> rows() const;
    /// The facet row titled `title`; null when none is shown.
    SidebarRow* row(const QString& title) const;
    /// Whether the "Date" or "Camera" group is shown.
    bool showsGroup(const QString& title) const;
    SidebarSwitch* hideDuplicatesSwitch() const { return m_hideDuplicates; }
    SidebarSwitch* showSmallImagesSwitch() const { return m_showSmallImages; }
    QPushButton* updatesLink() const { return m_updates; }
    QString versionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct RowSpec {
        QString title;
        std::int64_t count;
        bool selected;
        std::function<void(ResultsFilters&)> click;
    };
    /// Reuses the rows of `rows` for `specs`, adding and removing rows as needed.
    void syncRows(QVBoxLayout* layout, std::vector<SidebarRow*>& rows, const std::vector<RowSpec>& specs);
    void change(const std::function<void(ResultsFilters&)>& edit);
    void showUpdates();

    AppModel& m_model;
    SidebarCounts m_counts;
    QVBoxLayout* m_typeLayout = nullptr;
    QVBoxLayout* m_qualityLayout = nullptr;
    QVBoxLayout* m_monthLayout = nullptr;
    QVBoxLayout* m_cameraLayout = nullptr;
    std::vector<SidebarRow*> m_typeRows;
    std::vector<SidebarRow*> m_qualityRows;
    std::vector<SidebarRow*> m_monthRows;
    std::vector<SidebarRow*> m_cameraRows;
    QWidget* m_dateGroup = nullptr;
    QWidget* m_cameraGroup = nullptr;
    SidebarSwitch* m_hideDuplicates = nullptr;
    SidebarSwitch* m_showSmallImages = nullptr;
    QPushButton* m_updates = nullptr;
    QWidget* m_version = nullptr;
    /// The window's environment the footer follows, once the sidebar is in a window that has one.
    QPointer<QObject> m_environment;
};

}
