#pragma once

#include "AppModel/PreviewContent.hpp"
#include "Model/CarvedItem.hpp"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tarnwick {

class AppModel;
class KeyValueRow;
class Pill;

/// The preview screen's right-hand column: the find's quality, name and where the name came from, its
/// details (the decoded preview's once the stage has loaded it, else the find's own), and the checkbox that
/// puts it in or out of the recovery.
class PreviewSidePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    explicit PreviewSidePanel(AppModel& model, QWidget* parent = nullptr);

    void setItem(const CarvedItem& item);
    const std::optional<CarvedItem>& item() const { return m_item; }

    /// Where the find's name came from, by its own record.
    static QString nameOrigin(const CarvedItem& item);
    /// The camera: the model, led by the make unless the model already names it.
    static QString cameraText(const CarvedItem& item, const ExifDetails* details);
    /// "6000 × 4000 · 4.2 MB", or the size alone when a side is unknown.
    static QString sizeText(const CarvedItem& item, const PreviewContent* content);

    /// The rows shown, as (label, value) pairs, in order.
    std::vector<std::pair<QString, QString>> rows() const;
    QCheckBox* includeCheckBox() const { return m_include; }

private:
    void refresh();

    AppModel& m_model;
    std::optional<CarvedItem> m_item;
    Pill* m_quality = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_origin = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::vector<KeyValueRow*> m_rows;
    QCheckBox* m_include = nullptr;
};

}
