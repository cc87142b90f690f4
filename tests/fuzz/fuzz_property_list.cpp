// Property lists from arbitrary bytes, binary or XML, read by our own readers (bounds first, then the values); when
// they are accepted, the value is written again in both forms and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = plat::propertyListFromData(plat::Data(data, data + size));
    if (!value) return 0;
    for (auto format : {plat::PropertyListFormat::Binary, plat::PropertyListFormat::XML}) {
        // Writing may refuse a value (a date out of the writer's range) but never makes bytes that do not read.
        auto bytes = plat::dataFromPropertyList(*value, format);
        if (bytes && !plat::propertyListFromData(*bytes)) std::abort();
    }
    return 0;
}
