#pragma once

class QWidget;

namespace tarnwick {

/// Gives a standard checkbox or pop-up picker the accent tint instead of the stock look: a ticked box is
/// filled with Palette::accent and its tick drawn in Palette::onAmber (as on a selected tile), an empty one
/// is a card with a ring, and a picker is a card-faced button whose arrows sit on an accent capsule.
/// Colours are read when painting, so they follow a switch of appearance.
void accentTint(QWidget& control);

}
