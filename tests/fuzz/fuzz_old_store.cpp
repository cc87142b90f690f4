// Old stores from mutated store files: the bytes become a store file that the old-store layer opens, then every
// entity's rows are fetched with every value and relationship read, and the item groups are loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "tests/support/TempDir.h"

namespace {
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void readEverything(LKAuctionDataManager& manager) {
    auto context = manager.managedObjectContext();
    if (!context) return;
    for (const plat::cd::EntityDescription* entity : context->model().entities()) {
        auto objects = context->executeFetchRequest(plat::cd::FetchRequest(entity->name));
        if (!objects) continue;
        for (const auto& object : *objects) {
            for (const auto& slot : object->entity().slots()) {
                object->valueForKey(slot.attribute ? slot.attribute->name : slot.relationship->name);
            }
            for (const auto& relationship : object->entity().relationships) object->valueForKey(relationship.name);
        }
    }
    manager.loadTemplatesRootGroup();
    manager.loadAuctionsRootGroup();
    manager.loadEventsRootGroup();
    manager.loadReportsRootGroup();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lktest::TempDir dir;
    const std::string path = dir.file("Store.sqlite");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    writeFile(path, data, size);
    auto manager = LKAuctionDataManager::create();
    manager->setDatabasePath(path);
    readEverything(*manager);
    return 0;
}
