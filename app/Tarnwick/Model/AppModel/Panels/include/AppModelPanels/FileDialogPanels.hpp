#pragma once

class QWidget;

namespace tarnwick {

class AppModel;

/// Gives the model the application's file dialogs (disk image, image save place, recovery folder), each
/// modal over `parent` while it lives. The model library itself links no widgets, so the shell calls this
/// once after making the model and its main window.
void installFileDialogPanels(AppModel& model, QWidget* parent = nullptr);

}
