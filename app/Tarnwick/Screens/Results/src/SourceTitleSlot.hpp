#pragma once

class QWidget;

namespace tarnwick {

class AppModel;

/// The shared source title of the progress views, for the header's leading group.
QWidget* makeSourceTitle(AppModel& model, QWidget* parent);

}
