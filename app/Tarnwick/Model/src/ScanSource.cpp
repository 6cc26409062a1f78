/*
 * Turns a disk or disk image into what the source list shows: a name, a detail line of protocol
 * and size, and the name of a symbol. It also gives the identity key used to match a source
 * against saved scans. The disk overload of `identityKey` uses model, media name and size, and the
 * image overload uses URL and size. A `std::hash` for `DiskImageSource` lets images serve as keys
 * in unordered containers.
 */
#include "Model/ScanSource.hpp"

#include "Model/SavedScan.hpp"

#include <QLocale>
#include <QString>

namespace tarnwick {

namespace {

// A size as the desktop's file managers write it: decimal units, more decimals for larger units, the
// user's decimal separator, and no trailing zeros.
std::string fileSizeText(std::int64_t size)
{
    QLocale locale;
    // Below one thousand, the count is shown whole with the locale's grouping and the singular
    // only for exactly 1.
    if (size < 1000)
        return QStringLiteral("%1 %2").arg(locale.toString(size), size == 1 ? "byte" : "bytes").toStdString();
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    static const int kDecimals[] = {0, 1, 2, 2};
    // Example: 1,500,000 bytes becomes 1500, then 1.5 in MB with one decimal, giving "1.5 MB".
    // 2,000,000 gives "2.0", and trimming turns it into "2 MB".
    double value = static_cast<double>(size) / 1000.0;
    int unit = 0;
    // Counting stops at TB, so larger sizes show as thousands of TB.
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(value, 'f', kDecimals[unit]);
    // Zeros are trimmed only when decimals were asked for, so a whole KB value such as "10 KB"
    // keeps its zero.
    if (kDecimals[unit] > 0) {
        QString point = locale.decimalPoint();
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        // The separator is removed once the digits after it are gone, so no value ends in a bare
        // point.
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return (number + QLatin1Char(' ') + QLatin1String(kUnits[unit])).toStdString();
}

}

// Falls back from the media name, to the last component of the first mount point, to the BSD name.
// A mount point whose filename part is empty, such as "/", falls through to the BSD name.
std::string displayName(const DiskInfo& disk)
{
    if (disk.mediaName && !disk.mediaName->empty())
        return *disk.mediaName;
    if (!disk.mountPoints.empty()) {
        std::string name = std::filesystem::path(disk.mountPoints.front()).filename().string();
        if (!name.empty())
            return name;
    }
    return disk.bsdName;
}

std::string detailLine(const DiskInfo& disk)
{
    std::string size = fileSizeText(disk.sizeBytes);
    // A missing or empty protocol leaves the size on its own, with no leading separator.
    if (!disk.deviceProtocol || disk.deviceProtocol->empty())
        return size;
    return *disk.deviceProtocol + " \u00B7 " + size;
}

std::string symbolName(const DiskInfo& disk)
{
    QString protocol = QString::fromStdString(disk.deviceProtocol.value_or(std::string()));
    // The match is case-insensitive and is made on the protocol text. A removable disk gets the
    // card symbol whatever its protocol.
    if (protocol.contains(QLatin1String("digital"), Qt::CaseInsensitive) || disk.isRemovable)
        return "sdcard";
    return "externaldrive";
}

std::string identityKey(const DiskInfo& disk)
{
    return deviceIdentityKey(disk.deviceModel, disk.mediaName, disk.sizeBytes);
}

std::string identityKey(const ScanSource& source)
{
    if (const auto* image = std::get_if<DiskImageSource>(&source))
        return diskImageIdentityKey(image->url, image->size);
    // Any source that is not a disk image is taken to be a `DiskInfo`; `std::get` throws if the
    // variant holds neither.
    return identityKey(std::get<DiskInfo>(source));
}

}

// Folds the URL hash and then the size hash into the id hash. Each step adds shifted copies of the
// running seed, so the same three fields always give the same value and the order of the fields
// counts.
std::size_t std::hash<tarnwick::DiskImageSource>::operator()(const tarnwick::DiskImageSource& source) const noexcept
{
    std::size_t seed = qHash(source.id);
    seed ^= std::filesystem::hash_value(source.url) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::int64_t>()(source.size) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}
