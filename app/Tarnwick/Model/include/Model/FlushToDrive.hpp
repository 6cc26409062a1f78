#pragma once

namespace tarnwick {

/// Waits until what was written through `descriptor` (a file's bytes, or a folder's entries) is on its drive,
/// not only in memory. Returns 0, or the error number of a failed write-back (EIO from a failing drive,
/// ENOSPC from a file system that only finds out now). On a file system that cannot flush at all (EINVAL,
/// ENOSYS) it returns 0: nothing more can be done there.
int flushToDrive(int descriptor);

}
