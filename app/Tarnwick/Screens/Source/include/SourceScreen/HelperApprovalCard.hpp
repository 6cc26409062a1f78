#pragma once

#include "Device/HelperClient.hpp"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;

/// Why cards cannot be read right now, from the disk helper's state; with the approval pending it offers the
/// approval prompt. Hidden, taking no space, in the states that need nothing from the user.
class HelperApprovalCard final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString title;
        QString message;
        bool showsButton = false;

        bool operator==(const Content&) const = default;
    };

    explicit HelperApprovalCard(AppModel& model, QWidget* parent = nullptr);

    /// The card for a helper state; nothing when no card is shown.
    static std::optional<Content> contentFor(const HelperClient::HelperState& state);

    QPushButton* approveButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& m_model;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_button = nullptr;
};

/// One warning: the app model's error message above the drive list.
class InlineNotice final : public QWidget {
    Q_OBJECT

public:
    explicit InlineNotice(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
};

}
