#pragma once

#include <memory>

class QWidget;

namespace tarnwick {

class AppModel;
class PortalFileChooser;

/// Gives the model the application's file dialogs (disk image, image save place, recovery folder), each
/// modal over `parent` while it lives: the desktop's own chooser through `portal` when it answers, else
/// Qt's dialog. The model library itself links no widgets, so the shell calls this once after making the
/// model and its main window.
void installFileDialogPanels(AppModel& model, QWidget* parent = nullptr,
    std::shared_ptr<PortalFileChooser> portal = nullptr);

}
