#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace tarnwick {

/// Light or dark: which value of each colour asset is used.
enum class Appearance { light, dark };

/// The appearance in force: dark when the application palette's window colour is dark. Tests and the
/// shell switch it by setting the application palette (see Palette::qtPalette).
Appearance currentAppearance();

/// The 27 named colours, read from the colour catalogue of the resource bundle (first use registers it and
/// stops the program when it is missing). Each function returns the value for currentAppearance().
namespace Palette {

QColor window();        ///< "WindowBackground": every screen's background
QColor sidebar();       ///< "Sidebar": results sidebar
QColor card();          ///< "Card": cards and the plain-card button face
QColor panel();         ///< "InnerPanel": header bar, quiet pills, inner panels, placeholders, progress track
QColor hairline();      ///< "Hairline": separators and card rings
QColor ink1();          ///< "Ink1": primary text
QColor ink2();          ///< "Ink2": secondary text
QColor ink3();          ///< "Ink3": tertiary text, labels, quiet links and pills, placeholder symbols
QColor selection();     ///< "SelectionFill": selected sidebar row
QColor highlight();     ///< "HighlightFill": accent pills, highlight surfaces, selected drive card
QColor highlightRing(); ///< "HighlightRing": ring of highlight surfaces, keyboard-focus ring of tiles
QColor accent();        ///< "AccentColor": dots, selection rings, check discs, drive card accents
QColor accentText();    ///< "AccentText": accent links, pills and texts, passed checks
QColor danger();        ///< "Danger": failed checks, errors, warnings
QColor amberTop();      ///< "AmberTop": top of the amber button and progress fill gradients
QColor amberBottom();   ///< "AmberBottom": bottom of those gradients; amber button shadow
QColor amberLip();      ///< "AmberLip": lip under the amber button
QColor onAmber();       ///< "OnAmber": amber button label; check mark on a selected tile
QColor inkTop();        ///< "InkButtonTop": top of the ink button gradient
QColor inkBottom();     ///< "InkButtonBottom": bottom of the ink button gradient
QColor inkLip();        ///< "InkButtonLip": lip under the ink button
QColor onInk();         ///< "OnInkButton": ink button label
QColor previewStage();  ///< "PreviewStage": behind a previewed image or video
QColor shadow();        ///< "Shadow": shadows of cards and the plain-card button
QColor imageBadge();    ///< "ImageBadge": badges over thumbnails
QColor onImage();       ///< "OnImage": text and symbols over images
QColor onImageCream();  ///< "OnImageCream": text and symbols over images in the preview and film strip

/// The colour of an asset by its catalogue name for the given appearance; an invalid QColor for an unknown name.
QColor named(const QString& assetName, Appearance appearance);

/// The 27 asset names of the catalogue, in the order above.
QStringList assetNames();

/// A Qt palette built from the tokens (window, text, base, highlight...), for standard widgets such as line
/// edits and menus. Setting it on the application also switches currentAppearance().
QPalette qtPalette(Appearance appearance);

}

}
