#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tarnwick {

class ActionRow;
class AppModel;
class DriveCard;
class HelperApprovalCard;
class InlineNotice;
class NoDrivesCard;

/// The source screen's column: the question, the error notice and approval card, the drive cards (or the
/// no-drives card), the option to image first, the action row and the footnote. Everything shown comes from
/// the app model; the only writes are the selected drive and the image-first option.
class ChooseDriveColumn final : public QWidget {
    Q_OBJECT

public:
    /// The column's own width; the drive cards' shadows have room on either side of it.
    static constexpr int kWidth = 620;
    static constexpr int kShadowRoom = 20;

    explicit ChooseDriveColumn(AppModel& model, QWidget* parent = nullptr);

    const std::vector<DriveCard*>& cards() const { return m_cards; }
    DriveCard* card(const std::string& bsdName) const;
    NoDrivesCard* noDrivesCard() const { return m_noDrives; }
    InlineNotice* notice() const { return m_notice; }
    HelperApprovalCard* approvalCard() const { return m_approval; }
    QWidget* optionCard() const { return m_option; }
    QCheckBox* imageFirstBox() const { return m_imageFirst; }
    QLabel* caution() const { return m_caution; }
    ActionRow* actionRow() const { return m_actions; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildCards();
    void showSelection();
    void step(DriveCard* from, int direction);

    AppModel& m_model;
    InlineNotice* m_notice = nullptr;
    HelperApprovalCard* m_approval = nullptr;
    NoDrivesCard* m_noDrives = nullptr;
    QWidget* m_driveList = nullptr;
    QVBoxLayout* m_cardStack = nullptr;
    QLabel* m_caution = nullptr;
    QWidget* m_option = nullptr;
    QCheckBox* m_imageFirst = nullptr;
    ActionRow* m_actions = nullptr;
    std::vector<DriveCard*> m_cards;
    /// A card is being pressed: only its selection springs, not the model's own choice after a refresh.
    bool m_pressing = false;
};

}
