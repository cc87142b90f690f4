// UUID strings on libuuid.
#include "platform/Uuid.h"

#include <uuid/uuid.h>

#include <cctype>

namespace plat {

std::string newUUIDString() {
    uuid_t u;
    uuid_generate_random(u);
    char buf[37];
    uuid_unparse_upper(u, buf);
    return std::string(buf, 36);
}

bool isUUIDString(std::string_view t) {
    if (t.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
        } else if (!isxdigit(static_cast<unsigned char>(t[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace plat
