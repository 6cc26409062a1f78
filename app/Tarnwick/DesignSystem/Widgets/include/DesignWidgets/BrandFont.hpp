#pragma once

#include <QFont>
#include <QString>

namespace tarnwick {

/// The display face for large headings: Bricolage Grotesque ExtraBold from the resource bundle, as static
/// instances at a few optical sizes (the nearest one is used for each size).
namespace BrandFont {

/// The family every instance reports; a font of another family is not the brand face.
inline constexpr const char* kFamily = "Bricolage Grotesque";

/// Registers the brand font files for this process on the first read; later reads do nothing. False when
/// the bundle holds no brand font file; a registration error still counts as registered.
bool registered();

/// The brand face at `points` (logical pixels), with the optical size nearest to points clamped to 12...96;
/// the system font at the heavy weight when the brand face is not available. Never fails.
QFont font(qreal points);

/// The optical size asked for at a size: points clamped to 12...96.
qreal opticalSize(qreal points);

}

/// A heading role: the brand face at `size` with a letter spacing of size × -0.035 points.
struct BrandRole {
    qreal size = 0;

    /// size × -0.035: 24 → -0.84, 34 → -1.19.
    qreal tracking() const { return size * -0.035; }
    /// BrandFont::font(size) with tracking() as absolute letter spacing.
    QFont font() const;
};

}
