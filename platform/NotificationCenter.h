// Process-wide notifications: named posts with a sender and user information, delivered synchronously on the
// posting thread to every matching observer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace plat {

struct Notification {
    std::string name;
    /// The sender's identity (compared by address only; may be null).
    const void* object = nullptr;
    Dictionary userInfo;
    /// The sender itself when it travels as a value (a record, a group); nil otherwise.
    Value objectValue;
};

class NotificationCenter;

/// Keeps an observation alive; destroying it (or calling remove()) stops delivery.
class ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken();
    ObserverToken(ObserverToken&&) noexcept;
    ObserverToken& operator=(ObserverToken&&) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    void remove();
    bool active() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    ObserverToken(NotificationCenter* center, uint64_t id) : center_(center), id_(id) {}
    NotificationCenter* center_ = nullptr;
    uint64_t id_ = 0;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    /// Observes posts of `name` (every name when empty) from `object` (every sender when null).
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, Callback callback);

    /// Delivers to the observers registered when the post starts, on the calling thread, in registration order.
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, Dictionary userInfo = {}, Value objectValue = {});

    void removeObserver(uint64_t id);

    /// Whether a post of `name` from `object` would reach anyone now (lets a sender skip building a costly
    /// userInfo that no one reads).
    bool hasObservers(std::string_view name, const void* object);

private:
    struct Entry {
        uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Callback> callback;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t nextId_ = 1;
};

}  // namespace plat
