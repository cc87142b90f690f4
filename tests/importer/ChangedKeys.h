// Records the key paths of the tracked changes one record announces while the recorder lives.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "platform/NotificationCenter.h"

namespace lktest {

class ChangedKeys {
public:
    explicit ChangedKeys(std::shared_ptr<SDBObject> record)
        : token_(plat::NotificationCenter::defaultCenter().addObserver(
              kSDBContextObjectChangedNotifcation, nullptr, [this, record](const plat::Notification& note) {
                  const plat::Value info(note.userInfo);
                  if (info[kSDBChangedObjectKey].objectAs<SDBObject>() == record)
                      keys.push_back(info[kSDBChangedKeyPathKey].stringValue());
              })) {}
    ChangedKeys(const ChangedKeys&) = delete;
    ChangedKeys& operator=(const ChangedKeys&) = delete;

    /// The changed keys that are not among `allowed`.
    std::vector<std::string> keysOtherThan(const std::vector<std::string>& allowed) const {
        std::vector<std::string> other;
        for (const auto& key : keys) {
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) other.push_back(key);
        }
        return other;
    }

    std::vector<std::string> keys;

private:
    plat::ObserverToken token_;  // stops the recording when it goes
};

}  // namespace lktest
