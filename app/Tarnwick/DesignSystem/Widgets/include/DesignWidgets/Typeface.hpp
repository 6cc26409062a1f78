#pragma once

#include <QFont>

namespace tarnwick {

/// The system font (the application font) at a size in points, which are logical pixels here, with a
/// weight; monospaced takes the system's fixed-pitch family.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal, bool monospaced = false);

/// The 17 text fonts; every one is the system font, "regular" meaning no explicit weight.
namespace Typeface {

QFont lead();          ///< 15 regular: introductory text of the drive chooser and the done screen
QFont body();          ///< 13 regular: running text, KeyValueRow labels, CheckRow
QFont bodyMedium();    ///< 13 medium: KeyValueRow values
QFont bodyStrong();    ///< 13 semibold: emphasised running text
QFont caption();       ///< 12 regular: captions, notes, footers
QFont captionStrong(); ///< 12 semibold: emphasised captions
QFont small();         ///< 11 regular: small print
QFont smallStrong();   ///< 11 semibold: SectionLabel, Pill
QFont badge();         ///< 10 semibold: thumbnail badges
QFont cardTitle();     ///< 15 semibold: card titles, empty-results title, side panel title
QFont dayHeader();     ///< 17 semibold: day headers of the results grid
QFont windowTitle();   ///< 13 semibold: source title in header bars
QFont stageTitle();    ///< 28 bold: imaging screen title
QFont fileName();      ///< 11 monospaced: file names under tiles and in the table
QFont mono();          ///< 13 monospaced: details on drive cards
QFont monoSmall();     ///< 12 monospaced: mono KeyValueRow values, counts, versions, technical details
QFont monoTiny();      ///< 10.5 monospaced: sidebar footer details

}

/// The 15 fonts for symbol images (Symbol::pixmap and SymbolView take one): the size sets the symbol's
/// size and the weight its stroke.
namespace Glyph {

QFont badge();        ///< 7 bold: symbol in a thumbnail badge
QFont check();        ///< 9 heavy: check mark on a selected tile
QFont pill();         ///< 10 semibold: symbol in a Pill
QFont back();         ///< 12 semibold: back chevron in the results header
QFont title();        ///< 13 medium: symbol of a source title
QFont checkRow();     ///< 13 semibold: CheckRow icon
QFont stageNav();     ///< 14 semibold: previous and next buttons of the preview screen
QFont folder();       ///< 16 medium: folder symbol of the destination card
QFont notice();       ///< 18 medium: helper approval card symbol
QFont drive();        ///< 20 regular: drive card symbol
QFont stripTile();    ///< 20 light: placeholder symbol of a just-found tile
QFont tile();         ///< 22 light: placeholder symbol of a result tile
QFont illustration(); ///< 22 medium: no-drives card symbol
QFont frame();        ///< 26 light: placeholder symbol of a done-screen photo frame
QFont empty();        ///< 28 light: empty-results symbol

}

/// The size in points (logical pixels) of a font made by systemFont or the tokens above.
qreal fontPoints(const QFont& font);

}
