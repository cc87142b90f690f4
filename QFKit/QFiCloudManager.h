// QFiCloudManager: the check for the platform's cloud key-value storage. This system has no such storage, so the
// check always finds it unavailable and announces nothing.
#pragma once

#include <atomic>
#include <optional>
#include <string>

/// Posted (object: the manager) when cloud storage is found available; never on this system.
extern const char* const QFiCloudManagerDidReceiveUbiquityURL;

class QFiCloudManager {
public:
    /// initWithContainerIdentifier:
    explicit QFiCloudManager(std::optional<std::string> containerIdentifier)
        : containerIdentifier_(std::move(containerIdentifier)) {}

    /// Sets iCloudAvaible to NO: there is no ubiquitous store to synchronise. checkForiCloudAvailability
    void checkForiCloudAvailability() { iCloudAvaible_ = false; }

    /// iCloudAvaible
    bool iCloudAvaible() const { return iCloudAvaible_; }
    const std::optional<std::string>& containerIdentifier() const { return containerIdentifier_; }
    void setContainerIdentifier(std::optional<std::string> identifier) { containerIdentifier_ = std::move(identifier); }

private:
    std::atomic<bool> iCloudAvaible_ = false;
    std::optional<std::string> containerIdentifier_;
};
