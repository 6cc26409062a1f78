#pragma once

#include "AppModel/RecoveryTypes.hpp"
#include "Model/CarvedItem.hpp"

#include <QUuid>

#include <functional>
#include <vector>

class QWidget;

namespace tarnwick {

class AppModel;

/// The screens of other libraries that the results screen hosts. Each slot is one function in
/// HostedScreens.cpp; the library that provides the real screen replaces that function's body and is added
/// to TarnwickResultsScreen's links. Until then a slot makes a plain stand-in.
///
/// Lists of finds handed to a hosted screen point into AppModel::items(): they stay valid until the next
/// call of the screen's update function, which follows every change of the finds or filters.
namespace HostedScreens {

using FindRefs = std::vector<const CarvedItem*>;

/// The preview screen and the call that hands it a new order of finds.
struct Preview {
    QWidget* widget = nullptr;
    /// The finds in grid order (day after day); the current find is AppModel::previewItemID().
    std::function<void(const FindRefs& order)> setOrder;
};
/// The preview screen shown in place of the whole results content while AppModel::previewItemID() is set.
Preview makePreview(AppModel& model, const FindRefs& order, QWidget* parent);

/// The recover bar and the call that hands it the finds shown now.
struct RecoverBar {
    QWidget* widget = nullptr;
    std::function<void(const FindRefs& visible)> setVisible;
};
/// The bar along the bottom of the content column; `onRecover` asks the results screen for the recover sheet.
RecoverBar makeRecoverBar(AppModel& model, std::function<void()> onRecover, QWidget* parent);

/// The recover sheet for `items`, shown over the results screen until it calls `onClose` (a sheet that is
/// a QDialog may also just finish) or the results screen deletes it.
QWidget* makeRecoverSheet(AppModel& model, std::vector<CarvedItem> items, std::function<void()> onClose,
                          QWidget* parent);

/// The alert that explains a refused recovery; `onDismiss` clears the app model's block.
QWidget* makeRefusalAlert(AppModel& model, const RecoveryBlock& block, std::function<void()> onDismiss,
                          QWidget* parent);

}

}
