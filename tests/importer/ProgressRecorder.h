// A client end that records the progress values and waiting messages an importer sends, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "importer/Lotkeeper6Importer.h"

namespace lktest {

class ProgressRecorder : public Lotkeeper6ImporterCallbackProtocol {
public:
    void updateImporterProgress(double progress) override {
        std::lock_guard lock(mutex);
        values.push_back(progress);
    }
    void updateImporterWaiting(bool waiting) override {
        std::lock_guard lock(mutex);
        waits.push_back(waiting);
        changed.notify_all();
    }
    /// Blocks until `count` waiting messages have arrived (or a minute has passed); answers whether they did.
    bool waitForWaits(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return waits.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> values;
    std::vector<bool> waits;
};

}  // namespace lktest
