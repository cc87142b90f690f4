// SDBQueuedKVORequest: one change observation registered through a proxy, kept so that the proxy can take it off
// its record when it drops the record and put it on again when it loads the record anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QFLevelDB/Sources/SDBKeyValueObserving.h"

class SDBQueuedKVORequest {
public:
    /// queuedKVORequestForObserver:keyPath:options:context:
    static SDBQueuedKVORequest queuedKVORequestForObserver(std::shared_ptr<sdb::KeyValueObserver> observer,
                                                           std::string keyPath, uint64_t options, void* context) {
        SDBQueuedKVORequest request;
        request.observer_ = std::move(observer);
        request.keyPath_ = std::move(keyPath);
        request.options_ = options;
        request.context_ = context;
        return request;
    }

    /// Held strongly: the proxy keeps its observers alive while the registration is queued.
    const std::shared_ptr<sdb::KeyValueObserver>& observer() const { return observer_; }
    const std::string& keyPath() const { return keyPath_; }
    uint64_t options() const { return options_; }
    /// Compared by identity only.
    void* context() const { return context_; }

private:
    std::shared_ptr<sdb::KeyValueObserver> observer_;
    std::string keyPath_;
    uint64_t options_ = 0;
    void* context_ = nullptr;
};
