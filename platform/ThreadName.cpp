// Thread names.
#include "platform/ThreadName.h"

#include <pthread.h>

#include <algorithm>

namespace plat {

// Names threads through pthread; a label without a dot, or ending in one, is used whole, and the
// cut matters because pthread_setname_np refuses longer names.
void setCurrentThreadName(std::string_view label) {
    const size_t dot = label.rfind('.');
    std::string name(dot == std::string_view::npos || dot + 1 == label.size() ? label : label.substr(dot + 1));
    name.resize(std::min<size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
}

std::string currentThreadName() {
    // Room for 15 bytes and the terminating zero.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace plat
