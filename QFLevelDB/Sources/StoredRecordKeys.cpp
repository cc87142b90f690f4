// The uuids of the records the database holds, per class: loading, keeping in step with writes, forgetting.
#include "QFLevelDB/Sources/StoredRecordKeys.h"

#include "QFLevelDB/Sources/StoredKeys.h"

namespace sdb {

// Mirrors stored record keys as one uuid set per class. A class becomes known only through keep;
// after that, written adds or removes single uuids. recordsOfClass returns null for a class that
// was not kept, which differs from an empty set.
const StoredRecordKeys::UUIDSet* StoredRecordKeys::recordsOfClass(std::string_view className) const {
    if (classes_.empty()) return nullptr;
    auto it = classes_.find(className);
    return it == classes_.end() ? nullptr : &it->second;
}

void StoredRecordKeys::keep(std::string_view className, UUIDSet uuids) {
    classes_.insert_or_assign(std::string(className), std::move(uuids));
}

void StoredRecordKeys::written(std::string_view key, bool stored) {
    if (classes_.empty() || !key.starts_with(kObjectKeyPrefix)) return;
    // For "/obj/Note/42", rest is "Note/42", the slash is at 4, the class is "Note" and the uuid
    // "42".
    const std::string_view rest = key.substr(kObjectKeyPrefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return;
    auto it = classes_.find(rest.substr(0, slash));
    if (it == classes_.end()) return;
    const std::string_view uuid = rest.substr(slash + 1);
    if (!stored) {
        if (auto found = it->second.find(uuid); found != it->second.end()) it->second.erase(found);
    } else if (!it->second.contains(uuid)) {
        it->second.emplace(uuid);
    }
}

}  // namespace sdb
