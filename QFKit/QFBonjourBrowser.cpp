// QFBonjourBrowser.
#include "QFKit/QFBonjourBrowser.h"

#include "QFKit/NSURL+QFExtensions.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace {

// Starts service discovery through one process-wide backend and passes each resolved service on as
// a dictionary of its name and addresses. setBackend fills a shared slot guarded by this mutex; a
// browser copies the slot when it starts browsing, so a later change reaches only browsing started
// afterwards. From there control runs through callbacks: a found service is stored and sent to be
// resolved, and the answer either calls the action or is logged. The callbacks hold the browser
// weakly and do nothing once it is gone.
std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}

// Answers a reference to the slot itself, so callers must hold backendMutex() while they read or
// replace it.
std::shared_ptr<qf::ServiceBrowsingBackend>& sharedBackend() {
    static std::shared_ptr<qf::ServiceBrowsingBackend> backend;
    return backend;
}

}  // namespace

void QFBonjourBrowser::setBackend(std::shared_ptr<qf::ServiceBrowsingBackend> backend) {
    std::lock_guard lock(backendMutex());
    sharedBackend() = std::move(backend);
}

std::shared_ptr<QFBonjourBrowser> QFBonjourBrowser::browserForService(const std::string& service, Action action) {
    // The shared_ptr must exist before browsing starts, because startBrowsingForService calls
    // shared_from_this(). The action is set first so that a service resolved during the start
    // still reaches it.
    std::shared_ptr<QFBonjourBrowser> browser(new QFBonjourBrowser());
    browser->action_ = std::move(action);
    browser->startBrowsingForService(service);
    return browser;
}

std::string QFBonjourBrowser::serviceTypeFromServiceName(const std::string& name) {
    if (name.find('.') != std::string::npos) return name;
    return plat::format("_%@._tcp", name);
}

void QFBonjourBrowser::startBrowsingForService(const std::string& service) {
    {
        std::lock_guard lock(backendMutex());
        // The copy keeps the backend alive for this browser and lets browse() run without the
        // lock.
        backend_ = sharedBackend();
    }
    std::string type = serviceTypeFromServiceName(service);
    if (!backend_) {
        plat::logf("QFBonjourBrowser: service browsing is not available on this system (%@)", type);
        return;
    }
    // The browser owns the backend, so a strong pointer in a callback that the backend keeps would
    // form a cycle and neither would be freed.
    std::weak_ptr<QFBonjourBrowser> weakSelf = shared_from_this();
    bool started = backend_->browse(type, "", [weakSelf](std::shared_ptr<qf::NetService> found) {
        if (auto self = weakSelf.lock()) self->didFindService(found);
    });
    if (!started) plat::logf("QFBonjourBrowser: could not browse for %@", type);
}

void QFBonjourBrowser::didFindService(const std::shared_ptr<qf::NetService>& service) {
    {
        // Held for the append only: mutex_ is not recursive, so holding it across resolve() would
        // deadlock if the answer came at once and the action called services().
        std::lock_guard lock(mutex_);
        services_.push_back(service);
    }
    if (!backend_) return;
    std::weak_ptr<QFBonjourBrowser> weakSelf = shared_from_this();
    backend_->resolve(service, [weakSelf](std::shared_ptr<qf::NetService> resolved,
                                          std::optional<plat::Dictionary> error) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (error) {
            self->netServiceDidNotResolve(resolved, *error);
        } else {
            self->netServiceDidResolveAddress(resolved);
        }
    });
}

void QFBonjourBrowser::netServiceDidResolveAddress(const std::shared_ptr<qf::NetService>& service) {
    if (!action_) return;
    action_(plat::Dictionary{{"ServiceName", plat::Value(service->name)},
                             {"ServiceAddresses", plat::Value(addressesFromNetService(*service))}});
}

void QFBonjourBrowser::netServiceDidNotResolve(const std::shared_ptr<qf::NetService>& service,
                                               const plat::Dictionary& error) {
    plat::logf("could not resolve: %@ - %@", service->name, plat::Value(error));
}

plat::Array QFBonjourBrowser::addressesFromNetService(const qf::NetService& service) {
    plat::Array addresses;
    for (const auto& address : service.addresses) {
        // An address that cannot be written as text is skipped, so the action may receive an empty
        // list.
        if (auto text = URLStringFromSockAddrData(address, std::nullopt)) addresses.emplace_back(*text);
    }
    return addresses;
}

std::string QFBonjourBrowser::description() const {
    plat::Array names;
    for (const auto& service : services()) names.emplace_back(service->name);
    return plat::format("services: %@", plat::Value(names));
}

std::vector<std::shared_ptr<qf::NetService>> QFBonjourBrowser::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}
