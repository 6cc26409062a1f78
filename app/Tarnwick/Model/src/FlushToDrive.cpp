#include "Model/FlushToDrive.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

int flushToDrive(int descriptor)
{
    struct stat info;
    const bool folder = ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
    for (;;) {
        // A file's data and its size are enough; a folder's entries are its metadata.
        if ((folder ? ::fsync(descriptor) : ::fdatasync(descriptor)) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // A file system without flushing (some network and user-space ones) has nothing more to give.
        if (errno == EINVAL || errno == ENOSYS)
            return 0;
        return errno;
    }
}

}
