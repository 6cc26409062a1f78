#pragma once

#include "Updates/UpdateController.hpp"

#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarnwick {

/// The small window that answers a check for updates the user asked for: the version is current, a newer
/// one is out (with a button to its release page when the feed names one), or why the check failed. It is
/// not modal and deletes itself when closed.
QMessageBox* makeUpdateAnswer(const UpdateCheckAnswer& answer, std::function<void(const QUrl&)> openUrl,
    QWidget* parent);

}
