#pragma once

namespace tarnwick {

/// How many just-found tiles fit a strip of a given width, and how wide each is.
struct StripLayout {
    /// Widest a tile grows; the strip is as tall as a 4 : 3 tile of this width.
    static constexpr double kMaxTileWidth = 117;
    static constexpr double kSpacing = 10;
    static constexpr int kMaxSlots = 12;
    static constexpr double kStripHeight = kMaxTileWidth * 3 * 0.25;

    /// A width that is not above 0 (or not a number) counts as 0: one slot, 0 points wide.
    explicit StripLayout(double width);

    /// 1 to 12 (named apart from Qt's `slots` keyword).
    int slotCount = 1;
    /// 0 to 117 points.
    double tileWidth = 0;

    static double tileHeight(double width) { return width * 3 * 0.25; }
};

}
