// Change observation of single records: the observer interface, the options of a registration and the keys of the
// change dictionary an observer receives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Value.h"

class SDBObject;

/// Registration options (bits): which values the change dictionary carries, whether the observer hears at once of
/// the current value, and whether it hears before the change as well as after it.
inline constexpr uint64_t NSKeyValueObservingOptionNew = 0x01;
inline constexpr uint64_t NSKeyValueObservingOptionOld = 0x02;
inline constexpr uint64_t NSKeyValueObservingOptionInitial = 0x04;
inline constexpr uint64_t NSKeyValueObservingOptionPrior = 0x08;

/// Keys of the change dictionary.
inline constexpr const char* NSKeyValueChangeKindKey = "kind";
inline constexpr const char* NSKeyValueChangeNewKey = "new";
inline constexpr const char* NSKeyValueChangeOldKey = "old";
inline constexpr const char* NSKeyValueChangeNotificationIsPriorKey = "notificationIsPrior";
/// The kind of every change a record announces: a value was set.
inline constexpr int64_t NSKeyValueChangeSetting = 1;

namespace sdb {

/// Receives the changes of the records it was registered with (SDBObject::addObserver, SDBProxy::addObserver).
/// Called synchronously on the thread that made the change, after the store has taken the change in (or, for a
/// prior notification, before the value is replaced). An observer is identified by its address.
class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    /// `change` holds NSKeyValueChangeKindKey, and as the options asked NSKeyValueChangeNewKey and
    /// NSKeyValueChangeOldKey (NSNull for nil) or NSKeyValueChangeNotificationIsPriorKey; `context` is the pointer
    /// given at registration. observeValueForKeyPath:ofObject:change:context:
    virtual void observeValueForKeyPath(const std::string& keyPath, SDBObject& object, const plat::Dictionary& change,
                                        void* context) = 0;
};

}  // namespace sdb
