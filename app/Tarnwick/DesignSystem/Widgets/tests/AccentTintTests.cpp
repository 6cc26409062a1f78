#include "DesignWidgets/AccentTint.hpp"
#include "DesignWidgets/Palette.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>

namespace accent_tint_tests {

using namespace tarnwick;

int accentPixels(QWidget& widget)
{
    return uitest::pixelsNear(widget, Palette::accent(), 10);
}

// The tint is drawn in the appearance in force, and an unticked box shows none of it.
TEST(AccentTintTest, TickedBoxesAreFilledWithTheAccentInEitherAppearance)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        uitest::ScopedAppearance shown(appearance);
        QCheckBox box;  // No text: what is drawn is the indicator alone.
        accentTint(box);
        box.resize(box.sizeHint());

        EXPECT_EQ(accentPixels(box), 0);
        box.setChecked(true);
        EXPECT_GT(accentPixels(box), 20);
        if (appearance == Appearance::light) {
            // The stock look draws a dark tick on white.
            QCheckBox stock;
            stock.resize(stock.sizeHint());
            stock.setChecked(true);
            EXPECT_EQ(accentPixels(stock), 0);
        }
        box.setCheckState(Qt::PartiallyChecked);
        EXPECT_GT(accentPixels(box), 20);
    }
}

TEST(AccentTintTest, PickerArrowsSitOnTheAccent)
{
    QComboBox picker;
    picker.addItems({QStringLiteral("By date"), QStringLiteral("By type")});
    picker.resize(picker.sizeHint());
    EXPECT_EQ(accentPixels(picker), 0);
    accentTint(picker);
    EXPECT_GT(accentPixels(picker), 40);
    EXPECT_EQ(picker.sizeHint().height(), QComboBox().sizeHint().height());
}

}
