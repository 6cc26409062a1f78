#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tarnwick {

/// The display formatters: short English texts for sizes, rates, durations, counts and dates. Pure and
/// callable from any thread; only count() and relative() depend on the user's locale.
namespace Fmt {

/// Decimal units up to TB ("999 bytes", "1.5 MB", "250 GB"); never fails.
QString bytes(int64_t n);

/// A drive's capacity, rounded to whole units where that is close enough ("32 GB", "1.5 GB").
QString capacity(int64_t n);

/// Reading speed in MB/s; "—" unless the rate is a finite number above zero.
QString rate(double bytesPerSecond);

/// "about 1 h 30 min left"; "working out time left" when no estimate can be given.
QString timeLeft(double seconds);

/// A duration as on a clock ("1:05", "12:03:07"); "—" for negative, non-finite or too large values.
QString clock(double seconds);

/// The integer with the digit grouping of the current default locale (the user's, unless overridden).
QString count(int64_t n);

/// "just now" for dates less than a minute before now (or after it), else e.g. "5 minutes ago".
QString relative(const QDateTime& date, const QDateTime& now);

}

}
