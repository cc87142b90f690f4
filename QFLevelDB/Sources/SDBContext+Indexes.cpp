// Known classes, class metadata and property indexes. Minimal definitions: the known-class list and the rebuild
// option's deletion are complete; index entries and their metadata are maintained once property indexes are built.
#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/SDBContext.h"

namespace {
constexpr std::string_view kClassPrefix = "/class/";
}  // namespace

void SDBContext::buildKnownClassListFromDatabase() {
    iterateOverDataStartingAtKey(kClassPrefix, [&](std::string_view key, std::string_view) {
        knownClasses_.insert(std::string(key.substr(kClassPrefix.size())));
    });
}

void SDBContext::updateAllIndexesIfMetadataChanged() {}

void SDBContext::deleteAllIndexesAndClassMetadata() {
    for (const char* prefix : {"/sindex/", "/dindex/", "/findex/", "/metadata/"}) {
        WriteBatchScope batch(*this);
        for (const std::string& key : allKeysWithPrefix(prefix)) deleteKey(key);
    }
}

void SDBContext::updateKnownClassListForClass(const sdb::ClassInfo& classInfo) {
    if (knownClasses_.insert(classInfo.name()).second) writeKey(std::string(kClassPrefix) + classInfo.name(), "1");
}

void SDBContext::saveMetadataForClass(const sdb::ClassInfo&) {}

void SDBContext::updateIndexForObject(SDBObject&, std::string_view, const plat::Value&, const plat::Value&) {}
