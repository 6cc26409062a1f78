#pragma once

#include <QWidget>

#include <memory>

namespace tarnwick {

class AppModel;
class BigNumber;
class ProgressParts;

/// The main window's content while a card is copied into a disk image: how much is copied, the copy rate
/// and time left, the unreadable sectors so far, and Cancel.
class ImagingView : public QWidget {
    Q_OBJECT

public:
    explicit ImagingView(AppModel& model, QWidget* parent = nullptr);
    ~ImagingView() override;

    /// The share copied: 0 without a run or with an empty source, else clamped to 0…1.
    static double fraction(const AppModel& model);

private:
    void refresh();

    AppModel& m_model;
    std::unique_ptr<ProgressParts> m_parts;
    BigNumber* m_badSectors = nullptr;
};

}
