#pragma once

#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Components.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace tarnwick {

/// A large count in the brand face with a caption under it. Digits keep one width each, so that a growing
/// count does not push its neighbours about; it takes the width it is offered, its content at the leading edge.
class BigNumber final : public QWidget {
    Q_OBJECT

public:
    BigNumber(std::int64_t value, QString label, BrandRole role, ColorToken color, QFont labelFont,
        ColorToken labelColor, QWidget* parent = nullptr);

    std::int64_t value() const { return m_value; }
    void setValue(std::int64_t value);
    const QString& label() const { return m_label; }
    void setLabel(QString label);
    void setColor(ColorToken color);
    /// The count as shown: grouped as the locale groups digits.
    QString valueText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleName();
    QFont numberFont() const;

    std::int64_t m_value = 0;
    QString m_label;
    BrandRole m_role;
    ColorToken m_color;
    QFont m_labelFont;
    ColorToken m_labelColor;
};

}
