// UUID strings: random (version 4) UUIDs from the kernel's random source.
#include "platform/Uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace plat {

namespace {

/// Bumped in a forked child, so that no thread hands out bytes its parent may hand out too.
std::atomic<uint64_t> forkGeneration{0};

void fillRandom(uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No getrandom (very old kernels): the device that feeds it.
            std::ifstream device("/dev/urandom", std::ios::binary);
            if (!device.read(reinterpret_cast<char*>(bytes + done), static_cast<std::streamsize>(length - done))) {
                throw std::runtime_error("no source of random bytes for UUIDs");
            }
            return;
        }
    }
}

/// Random bytes drawn from the kernel a few kilobytes at a time: one system call per 256 UUIDs instead of one each.
class RandomPool {
public:
    void take(uint8_t* out, size_t length) {
        const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
        if (generation != generation_ || used_ + length > sizeof(bytes_)) {
            fillRandom(bytes_, sizeof(bytes_));
            used_ = 0;
            generation_ = generation;
        }
        std::memcpy(out, bytes_ + used_, length);
        std::memset(bytes_ + used_, 0, length);  // handed out once, then forgotten
        used_ += length;
    }

private:
    uint8_t bytes_[4096];
    size_t used_ = sizeof(bytes_);
    uint64_t generation_ = 0;
};

void registerForkHandler() {
    static const int registered = pthread_atfork(nullptr, nullptr, [] {
        forkGeneration.fetch_add(1, std::memory_order_relaxed);
    });
    (void)registered;
}

}  // namespace

std::string newUUIDString() {
    registerForkHandler();
    thread_local RandomPool pool;
    uint8_t u[16];
    pool.take(u, sizeof(u));
    u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);  // version 4: random
    u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);  // variant 1
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(36, '-');
    size_t pos = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
        text[pos++] = kHex[u[i] >> 4];
        text[pos++] = kHex[u[i] & 0x0F];
    }
    return text;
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
