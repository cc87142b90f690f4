// RTF documents (descriptions and notes of old items) from arbitrary bytes; what is read must write back out.
#include <cstddef>
#include <cstdint>

#include "platform/AttributedString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto text = plat::AttributedString::fromRTF(plat::Data(data, data + size))) text->toRTF();
    return 0;
}
