// The process's import lock.
#include "importer/LKImportLock.h"

std::unique_lock<std::mutex> LKImportLock::acquire(const std::function<void(bool)>& waiting) {
    static std::mutex importing;
    std::unique_lock lock(importing, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    if (waiting) waiting(true);
    lock.lock();
    if (waiting) waiting(false);
    return lock;
}
