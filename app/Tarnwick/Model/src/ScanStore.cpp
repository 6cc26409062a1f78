#include "Model/ScanStore.hpp"

#include "Model/ScanDatabase.hpp"

#include <mutex>

namespace tarnwick::ScanStore {

ScanDatabase& database()
{
    static std::mutex lock;
    static ScanDatabase* shared = nullptr;
    std::lock_guard guard(lock);
    // Never destroyed: writes may still be queued while the process exits; the shell flushes first.
    if (!shared)
        shared = ScanDatabase::makeDefault().release();
    return *shared;
}

}
