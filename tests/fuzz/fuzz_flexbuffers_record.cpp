// Stored record bytes (leveldb values, pulled records) as the store decodes them: checked, read by key (also in
// place, as fetches read them), rewritten without keys, and decoded into a plain dictionary and into an empty record of a model class picked by the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"

namespace {
const std::vector<const sdb::ClassRegistry::Entry*>& modelClasses() {
    static const std::vector<const sdb::ClassRegistry::Entry*> entries = [] {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        std::vector<const sdb::ClassRegistry::Entry*> out;
        for (const sdb::ClassInfo* info : sdb::ClassRegistry::shared().allClasses()) {
            if (auto entry = sdb::ClassRegistry::shared().classNamed(info->name()); entry && entry->make) {
                out.push_back(entry);
            }
        }
        return out;
    }();
    return entries;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& classes = modelClasses();
    if (size == 0 || classes.empty()) return 0;
    const sdb::ClassRegistry::Entry* entry = classes[data[0] % classes.size()];
    ++data;
    --size;
    // A buffer of exactly the input's size, so that a read past its end is a read past an allocation.
    auto exact = std::make_unique<uint8_t[]>(size);
    std::copy(data, data + size, exact.get());
    const plat::Data bytes(data, data + size);

    SDBFlexBuffersEncoder::verify(exact.get(), size);
    SDBFlexBuffersEncoder::valueForKey("uuid", bytes);
    for (const char* key : {"title", "uuid", "items"}) SDBFlexBuffersEncoder::storedEntry(key, exact.get(), size);
    SDBFlexBuffersEncoder::valueForKeys({"title", "uuid", "items#storageKey"}, bytes);
    SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys({"title"}, bytes);
    plat::Dictionary dictionary;
    SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bytes, dictionary, nullptr);
    std::shared_ptr<SDBObject> record = entry->make();
    SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(exact.get(), size, *record);
    return 0;
}
