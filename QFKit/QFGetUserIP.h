// QFGetUserIP: finds the computer's public IP address by asking an ordered list of endpoints in turn, and stores the
// answer under the user-defaults key "lastUserIPAddress".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Dispatch.h"

/// The user-defaults key of the last address found: "lastUserIPAddress".
extern const char* const kQFLastUserIPAddressDefaultsKey;

/// Made by create(); asks the endpoints from the global queue, one request at a time. A lookup asks the endpoints in turn until
/// one answers a 2xx status with a valid IPv4 or IPv6 address (white space around it is dropped); after each pass
/// through the list it waits (1 s, doubling up to 60 s, on the main run loop's timers) and gives up after
/// kMaxPasses passes. Nothing is reported to anybody; an answer that is no address is never stored.
class QFGetUserIP : public std::enable_shared_from_this<QFGetUserIP> {
public:
    static constexpr int kMaxPasses = 3;

    /// init
    static std::shared_ptr<QFGetUserIP> create();
    ~QFGetUserIP();

    /// The endpoints, in the order of asking: the process-wide list, set once from the built-in hosts.
    /// getUserCGIs
    static std::vector<std::string> getUserCGIs();
    /// Replaces the process-wide list (a setting of the installation; tests point it at local servers).
    static void setUserCGIs(std::vector<std::string> endpoints);

    /// Starts a lookup at `cgiIndex` and returns at once. A lookup already under way goes on instead.
    /// startRetrievingUserIPAddress
    void startRetrievingUserIPAddress();
    /// Moves to the next endpoint (back to the first after the last) and asks again, after a pause at the end of
    /// each pass. handleFailedRequest
    void handleFailedRequest();

    uint64_t cgiIndex() const { return cgiIndex_; }
    void setCgiIndex(uint64_t index) { cgiIndex_ = index; }
    /// Whether a lookup is under way (asking, or waiting before the next pass).
    bool isRetrieving() const { return retrieving_; }

    /// Whether the text is an IPv4 or IPv6 address.
    static bool isValidAddress(const std::string& text);

protected:
    QFGetUserIP() = default;

private:
    void askCurrentEndpoint();
    std::atomic<uint64_t> cgiIndex_ = 0;
    std::atomic<bool> retrieving_ = false;
    /// Endpoints asked in this lookup, for the pass count.
    int asked_ = 0;
    std::atomic<uint64_t> pendingTimer_ = 0;
};
