#pragma once

#include "Environment/AppInfo.hpp"
#include "Environment/UpdateStatus.hpp"

#include <QWidget>

class QLabel;
class QAbstractButton;

namespace tarnwick {

class Pill;

/// The About window's content: icon, name, version line, update status with a check button, and links.
/// Reads the version and the update actions from the environment of the window it is made in, and follows them.
class AboutView final : public QWidget {
    Q_OBJECT

public:
    explicit AboutView(QWidget* parent = nullptr);

    QString versionLine() const;
    QString statusText() const;
    bool statusShowsCheckmark() const;
    QAbstractButton* checkButton() const { return m_checkButton; }
    /// The link buttons, in order: the site's host, "Support", "Privacy", "Terms".
    QList<QAbstractButton*> links() const { return m_links; }

private:
    void present(const AppInfo& info, const UpdateActions& updates);

    QLabel* m_versionLine = nullptr;
    Pill* m_status = nullptr;
    QAbstractButton* m_checkButton = nullptr;
    QList<QAbstractButton*> m_links;
};

}
