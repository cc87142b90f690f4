// Stored record bytes (leveldb values, pulled records) as the store decodes them: checked, read by key (also in
// place, as fetches read them), rewritten without keys, decoded into a plain dictionary and into an empty record of
// a model class picked by the input, and that record written again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "tests/support/BuilderRecordBytes.h"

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
    // Each key read with no remembered place and with a place taken from the input (as a walk over records of
    // several layouts would leave it).
    SDBFlexBuffersEncoder::StoredEntry plain[3], placed[3];
    const char* const keys[] = {"title", "uuid", "items"};
    for (size_t i = 0; i < 3; ++i) {
        plain[i] = SDBFlexBuffersEncoder::storedEntry(keys[i], exact.get(), size);
        size_t position = size > i ? data[size - 1 - i] % 16 : 0;
        placed[i] = SDBFlexBuffersEncoder::storedEntry(keys[i], exact.get(), size, &position);
    }
    SDBFlexBuffersEncoder::valueForKeys({"title", "uuid", "items#storageKey"}, bytes);
    SDBFlexBuffersEncoder::flexBuffersDataByRemovingKeys({"title"}, bytes);
    plat::Dictionary dictionary;
    // A map decoding accepts reads the same wherever the look-up starts.
    if (SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(bytes, dictionary, nullptr)) {
        for (size_t i = 0; i < 3; ++i) {
            const auto& a = plain[i];
            const auto& b = placed[i];
            if (a.kind != b.kind || a.text != b.text || a.integer != b.integer ||
                std::memcmp(&a.real, &b.real, sizeof a.real) != 0) {
                __builtin_trap();
            }
        }
    }
    std::shared_ptr<SDBObject> record = entry->make();
    // A record decoding accepts is written again with the bytes flexbuffers::Builder gives for its values.
    if (SDBFlexBuffersEncoder::copyValuesFromFlexBuffersData(exact.get(), size, *record) &&
        SDBFlexBuffersEncoder::flexBuffersDataForObject(*record) != lktest::builderRecordBytes(*record)) {
        __builtin_trap();
    }
    return 0;
}
