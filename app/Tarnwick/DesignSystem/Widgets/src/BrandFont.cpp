/*
 * Finds the bundled instance files of one display family by file name, registers them with the
 * font database once, and builds fonts from the instance whose optical size is nearest the
 * requested point size. The instance list and the registration result are both computed on first
 * use and cached in function-local statics. Whenever no instance exists, or the database does not
 * resolve the family, font() returns the system extra-bold font at the same size.
 */
#include "DesignWidgets/BrandFont.hpp"

#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick {

namespace BrandFont {

namespace {

struct Instance {
    int opticalSize;
    QString styleName;
};

// The optical sizes of the registered instance files, smallest first.
std::vector<Instance> findInstances()
{
    std::vector<Instance> instances;
    QDir fonts(Resources::path(QStringLiteral("fonts")));
    // Only names with a plain number after the dash count; for example, a file ending in -24.ttf
    // gives size 24 and the style name "ExtraBold 24pt". Names the glob lets through but this
    // pattern rejects are skipped.
    static const QRegularExpression pattern(QStringLiteral("^BricolageGrotesque-(\\d+)\\.ttf$"));
    for (const QString& name : fonts.entryList({QStringLiteral("BricolageGrotesque-*.ttf")}, QDir::Files)) {
        auto match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        int size = match.captured(1).toInt();
        instances.push_back({size, QStringLiteral("ExtraBold %1pt").arg(size)});
    }
    std::sort(instances.begin(), instances.end(),
              [](const Instance& a, const Instance& b) { return a.opticalSize < b.opticalSize; });
    return instances;
}

const std::vector<Instance>& instances()
{
    static const std::vector<Instance> found = findInstances();
    return found;
}

bool registerFiles()
{
    if (instances().empty())
        return false;
    for (const Instance& instance : instances())
        QFontDatabase::addApplicationFont(
            Resources::path(QStringLiteral("fonts/BricolageGrotesque-%1.ttf").arg(instance.opticalSize)));
    // A failed registration still counts: the family check in font() decides what is drawn.
    return true;
}

// Ties keep the earlier, smaller instance because the comparison is strict: with sizes 12 and 36,
// an optical size of 24 picks 12. An empty list returns null.
const Instance* nearestInstance(qreal optical)
{
    const Instance* best = nullptr;
    for (const Instance& instance : instances()) {
        if (!best || std::abs(instance.opticalSize - optical) < std::abs(best->opticalSize - optical))
            best = &instance;
    }
    return best;
}

}

bool registered()
{
    static const bool result = registerFiles();
    return result;
}

qreal opticalSize(qreal points)
{
    // The optical size is the point size held within 12 to 96, so an 8-point request picks the
    // instance nearest 12.
    return std::clamp(points, 12.0, 96.0);
}

QFont font(qreal points)
{
    QFont fallback = systemFont(points, QFont::ExtraBold);
    if (!registered())
        return fallback;
    const Instance* instance = nearestInstance(opticalSize(points));
    if (!instance)
        return fallback;
    QFont brand = fallback;
    brand.setFamilies({QString::fromLatin1(kFamily)});
    brand.setStyleName(instance->styleName);
    brand.setWeight(QFont::ExtraBold);
    // The query reports the family actually resolved, so a registration that silently failed falls
    // back here.
    if (QFontInfo(brand).family() != QLatin1String(kFamily))
        return fallback;
    return brand;
}

}

QFont BrandRole::font() const
{
    QFont role = BrandFont::font(size);
    role.setLetterSpacing(QFont::AbsoluteSpacing, tracking());
    return role;
}

}
