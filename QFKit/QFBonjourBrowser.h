// QFBonjourBrowser: browses the local network for a DNS-SD service type, resolves each service found and hands its
// name and addresses to a target. The browsing itself is the system's service-discovery facility, plugged in as a
// qf::ServiceBrowsingBackend; where the system offers none, browsing logs that and finds nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace qf {

/// A service found on the network: its name, type and domain, and once resolved its socket addresses (sockaddr
/// bytes).
struct NetService {
    std::string name;
    std::string type;
    std::string domain;
    std::vector<plat::Data> addresses;
};

/// The system's service discovery. Callbacks arrive on the thread that started browsing (its run loop).
class ServiceBrowsingBackend {
public:
    using Found = std::function<void(std::shared_ptr<NetService> service)>;
    /// Called once per resolution: the service with its addresses, or nil addresses with the error dictionary.
    using Resolved = std::function<void(std::shared_ptr<NetService> service, std::optional<plat::Dictionary> error)>;
    virtual ~ServiceBrowsingBackend() = default;
    /// Starts browsing for the type in the domain ("" for the default domains); answers NO when it cannot.
    virtual bool browse(const std::string& type, const std::string& domain, Found found) = 0;
    /// Starts resolving the service (with no time limit).
    virtual void resolve(std::shared_ptr<NetService> service, Resolved resolved) = 0;
};

}  // namespace qf

/// Owned by a shared_ptr; browses from its start for as long as it lives. Used on one thread.
class QFBonjourBrowser : public std::enable_shared_from_this<QFBonjourBrowser> {
public:
    /// Receives {"ServiceName": name, "ServiceAddresses": ["address:port" or "[address]:port", ...]}.
    using Action = std::function<void(const plat::Dictionary& service)>;

    /// Creates a browser, sets the action and starts browsing. browserForService:target:action:
    static std::shared_ptr<QFBonjourBrowser> browserForService(const std::string& service, Action action);
    /// The system's backend for every browser made after the call (nil: none, the default on this system).
    static void setBackend(std::shared_ptr<qf::ServiceBrowsingBackend> backend);

    /// A name without "." becomes "_<name>._tcp"; a name with one is a type already. serviceTypeFromServiceName:
    static std::string serviceTypeFromServiceName(const std::string& name);
    /// startBrowsingForService:
    void startBrowsingForService(const std::string& service);

    /// Keeps the service and resolves it. netServiceBrowser:didFindService:moreComing:
    void didFindService(const std::shared_ptr<qf::NetService>& service);
    /// Sends the action the service's name and addresses. netServiceDidResolveAddress:
    void netServiceDidResolveAddress(const std::shared_ptr<qf::NetService>& service);
    /// Logs "could not resolve: %@ - %@". netService:didNotResolve:
    void netServiceDidNotResolve(const std::shared_ptr<qf::NetService>& service, const plat::Dictionary& error);
    /// One string per address the kit can write as URL text, in the service's order. addressesFromNetService:
    static plat::Array addressesFromNetService(const qf::NetService& service);

    /// "services: %@" with the services' names. description
    std::string description() const;
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    /// Every service found, in the order found; never shrinks.
    std::vector<std::shared_ptr<qf::NetService>> services() const;

protected:
    QFBonjourBrowser() = default;

private:
    Action action_;
    std::shared_ptr<qf::ServiceBrowsingBackend> backend_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<qf::NetService>> services_;
};
