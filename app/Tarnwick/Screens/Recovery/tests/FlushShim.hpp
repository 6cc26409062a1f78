#pragma once

#include <cerrno>
#include <string>
#include <vector>

namespace tarnwick::test::FlushShim {

/// The calls this test program takes over from the C library for every file it opens, as a drive that fails
/// at write-back would answer them.
enum class Call { fdatasync, fsync, close };

/// From now on `call` fails with `error` on any descriptor whose path contains `pathPart`; the descriptor of a
/// failed close is still released.
void failWhen(Call call, const std::string& pathPart, int error = EIO);
/// From now on a flush of a path containing `pathPart` waits until release().
void holdWhen(const std::string& pathPart);
void release();
/// Whether a flush is waiting in holdWhen's grip now.
bool isHolding();
/// Every path flushed without error since reset(), in order (folders too); recorded as the flush starts.
std::vector<std::string> flushedPaths();
/// Every path whose descriptor was closed since reset(), in order; recorded once the close has returned, so
/// that a file listed here is past both its flush and its close.
std::vector<std::string> closedPaths();
/// Forgets every rule and record; releases a held flush.
void reset();

}
