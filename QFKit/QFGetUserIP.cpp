// QFGetUserIP.
#include "QFKit/QFGetUserIP.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/HttpTransport.h"
#include "platform/UserDefaults.h"

// Looks up the machine's public address over HTTP and saves the first valid answer in the user
// defaults. startRetrievingUserIPAddress claims the retrieving_ flag and queues
// askCurrentEndpoint, which ends the lookup on success and otherwise hands over to
// handleFailedRequest; that moves the index on and asks again, at once or after a timer. Queued
// work and timers hold the object weakly, so a waiting lookup lapses when its owner lets go.
const char* const kQFLastUserIPAddressDefaultsKey = "lastUserIPAddress";

namespace {

std::mutex& endpointsMutex() {
    static std::mutex m;
    return m;
}

// Guarded by endpointsMutex: hold it for as long as the returned reference is in use.
std::vector<std::string>& endpoints() {
    static std::vector<std::string> list = {
        "https://ip1.quillforge.com/cgi-bin/get_ip.cgi",
        "https://ip2.quillforge.com/cgi-bin/get_ip.cgi",
        "https://ip3.quillforge.net/cgi-bin/get_ip.cgi",
        "https://ip4.quillforge.net/cgi-bin/get_ip.cgi",
    };
    return list;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// std::make_shared cannot reach the protected constructor, hence the plain new. Shared ownership
// is required because a lookup calls shared_from_this.
std::shared_ptr<QFGetUserIP> QFGetUserIP::create() {
    return std::shared_ptr<QFGetUserIP>(new QFGetUserIP());
}

QFGetUserIP::~QFGetUserIP() {
    if (pendingTimer_) plat::RunLoop::main().cancel(pendingTimer_);
}

std::vector<std::string> QFGetUserIP::getUserCGIs() {
    std::lock_guard lock(endpointsMutex());
    return endpoints();
}

void QFGetUserIP::setUserCGIs(std::vector<std::string> list) {
    std::lock_guard lock(endpointsMutex());
    endpoints() = std::move(list);
}

bool QFGetUserIP::isValidAddress(const std::string& text) {
    // Sized for the larger family, IPv6, so either call can write its result here.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

void QFGetUserIP::startRetrievingUserIPAddress() {
    // Test and set in one step, so of two simultaneous calls only one starts a lookup. Every path
    // that ends a lookup has to clear the flag again.
    if (retrieving_.exchange(true)) return;
    std::weak_ptr<QFGetUserIP> weakSelf = shared_from_this();
    plat::globalQueue().async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->asked_ = 0;
            self->askCurrentEndpoint();
        }
    });
}

void QFGetUserIP::askCurrentEndpoint() {
    auto list = getUserCGIs();
    if (list.empty()) {
        retrieving_ = false;
        return;
    }
    // The modulo brings an index set by a caller, or left over from a longer list, back into
    // range.
    uint64_t index = cgiIndex_ % list.size();
    plat::HttpRequest request;
    request.url = list[index];
    request.timeoutSeconds = 10;
    request.maxBodyBytes = 1024;  // an address is a few dozen bytes
    ++asked_;
    auto response = plat::HttpTransport::shared()->perform(request);
    if (response && response->statusCode >= 200 && response->statusCode <= 299) {
        std::string address = trimmed(std::string(response->body.begin(), response->body.end()));
        if (isValidAddress(address)) {
            plat::UserDefaults::standardUserDefaults().setObject(plat::Value(address),
                                                                 kQFLastUserIPAddressDefaultsKey);
            // cgiIndex_ stays put, so the next lookup begins with the endpoint that just answered.
            retrieving_ = false;
            return;
        }
    }
    handleFailedRequest();
}

void QFGetUserIP::handleFailedRequest() {
    size_t count = std::max<size_t>(1, getUserCGIs().size());
    cgiIndex_ = (cgiIndex_ + 1) % count;
    // With four endpoints, counts 1 to 3 go straight on, 4 waits 1 s, 8 waits 2 s, and 12 ends the
    // lookup.
    if (asked_ % count != 0) {
        askCurrentEndpoint();
        return;
    }
    int passes = static_cast<int>(asked_ / count);
    if (passes >= kMaxPasses) {
        retrieving_ = false;
        return;
    }
    // End of a pass: wait before the next one, longer after each.
    double delay = std::min(60.0, static_cast<double>(1 << (passes - 1)));
    std::weak_ptr<QFGetUserIP> weakSelf = shared_from_this();
    pendingTimer_ = plat::RunLoop::main().postDelayed(delay, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->pendingTimer_ = 0;
            // The timer fires on the main run loop; the request waits for its response, so it goes
            // back to the global queue.
            plat::globalQueue().async([weakSelf] {
                if (auto again = weakSelf.lock()) again->askCurrentEndpoint();
            });
        }
    });
}
