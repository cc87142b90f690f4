// Bookmark data (as the old preferences keep it) resolved from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/Bookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::pathByResolvingBookmarkData(plat::Data(data, data + size));
    return 0;
}
