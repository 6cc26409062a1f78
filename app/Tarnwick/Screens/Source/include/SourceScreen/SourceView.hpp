#pragma once

#include <QTimer>
#include <QWidget>


class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;

namespace tarnwick {

class AppModel;
class ChooseDriveColumn;

/// The main window's screen while the app model's stage is source: choose a drive or a disk image. Keeps the
/// drive list fresh while it is shown and scans a file dropped anywhere on it.
class SourceView final : public QWidget {
    Q_OBJECT

public:
    /// How often the drive list is refreshed while the screen is shown.
    static constexpr int kPollMilliseconds = 2500;

    explicit SourceView(AppModel& model, QWidget* parent = nullptr);

    ChooseDriveColumn* column() const { return m_column; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QPushButton* checkForUpdatesButton() const { return m_checkUpdates; }
    QLabel* versionLabel() const { return m_version; }
    const QTimer& ticker() const { return m_ticker; }
    /// True while a drag of files is over the screen.
    bool isDropTarget() const { return m_isDropTarget; }
    /// What each tick of the ticker does: refresh the drive list while the stage is still source.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setDropTarget(bool target);
    void installImageShortcut();
    /// The footer follows the window's version and update actions.
    void showEnvironment();

    AppModel& m_model;
    ChooseDriveColumn* m_column = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_checkUpdates = nullptr;
    QWidget* m_dropHighlight = nullptr;
    QShortcut* m_imageShortcut = nullptr;
    QObject* m_environment = nullptr;
    QTimer m_ticker;
    bool m_isDropTarget = false;
};

}
