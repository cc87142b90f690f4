// A client end that records the progress values an importer sends, in order.
#pragma once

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
    std::mutex mutex;
    std::vector<double> values;
};

}  // namespace lktest
