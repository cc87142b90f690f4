// Keyed archives (transformable attributes, companion files and exported items) from arbitrary bytes, decoded through
// the allow-list of the old store's archives and through that of exported-item files.
#include <cstddef>
#include <cstdint>

#include "LK6_Sources/LKEbayItemContainer.h"
#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/KeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const plat::Data bytes(data, data + size);
    plat::KeyedUnarchiver::unarchivedRootObject(bytes, lk6::legacyArchiveClasses());
    plat::KeyedUnarchiver::unarchivedRootObject(bytes, lk6::exportedItemsArchiveClasses());
    return 0;
}
