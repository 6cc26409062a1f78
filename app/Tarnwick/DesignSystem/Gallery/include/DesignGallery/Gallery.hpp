#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

/// A catalogue of the design system's pieces, each in a small framed sample, for the gallery test and the
/// ui-gallery tool. Samples are built under the current appearance (see uitest::setAppearance).
namespace tarnwick::gallery {

struct Sample {
    QString name;                   ///< file-name-safe: "buttons", "pills", ...
    std::function<QWidget*()> make; ///< a new top-level widget, laid out, not shown
};

/// Every sample, in the order a reader would look at them.
std::vector<Sample> samples();

/// Names every child widget a sample made with objectName, so tests can find them: "amber", "amberDisabled"...
QWidget* findPart(QWidget& sample, const QString& objectName);

}
