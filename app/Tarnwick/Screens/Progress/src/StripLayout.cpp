/*
 * Fits slots 100 wide including one gap, at least one and at most kMaxSlots, then splits the width
 * among them up to kMaxTileWidth each.
 */
#include "TarnwickProgressScreens/StripLayout.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {

StripLayout::StripLayout(double width)
{
    const double w = width > 0 ? width : 0;
    const auto fitting = static_cast<long long>(std::trunc((w + kSpacing) / 100));
    slotCount = static_cast<int>(std::min<long long>(fitting >= 2 ? fitting : 1, kMaxSlots));
    tileWidth = std::clamp((w - kSpacing * (slotCount - 1)) / slotCount, 0.0, kMaxTileWidth);
}

}
