// Typed streams (the old non-keyed archives of text blocks) from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/TypedStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::TypedStreamReader::readRootObject(plat::Data(data, data + size));
    return 0;
}
