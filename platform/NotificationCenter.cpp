// Synchronous notification delivery.
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace plat {

// Delivers named notifications synchronously from one mutex-guarded list of observers. Registering
// returns a move-only token that takes its entry out by id when it is destroyed or removed. A post
// first copies the matching ids and callbacks under the lock, then calls them with the lock
// released, so a callback may itself register, remove or post.
ObserverToken::~ObserverToken() { remove(); }

ObserverToken::ObserverToken(ObserverToken&& o) noexcept : center_(o.center_), id_(o.id_) {
    o.center_ = nullptr;
    o.id_ = 0;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& o) noexcept {
    if (this != &o) {
        // Ends the observation this token already holds; overwriting it would leave an entry in
        // the center that no token could remove.
        remove();
        center_ = o.center_;
        id_ = o.id_;
        o.center_ = nullptr;
        o.id_ = 0;
    }
    return *this;
}

void ObserverToken::remove() {
    if (center_ && id_) center_->removeObserver(id_);
    center_ = nullptr;
    id_ = 0;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, so tokens held by static objects can still call removeObserver while the
    // process exits.
    static NotificationCenter* center = new NotificationCenter();  // lives to process end
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Callback callback) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, which leaves 0 free to mark an inactive token.
    uint64_t id = nextId_++;
    // The callback is shared so that the copy held by post keeps it alive even when it removes its
    // own entry while running.
    entries_.push_back({id, std::move(name), object, std::make_shared<Callback>(std::move(callback))});
    return ObserverToken(this, id);
}

void NotificationCenter::removeObserver(uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

bool NotificationCenter::hasObservers(std::string_view name, const void* object) {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return (e.name.empty() || e.name == name) && (!e.object || e.object == object);
    });
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::pair<uint64_t, std::shared_ptr<Callback>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if ((e.name.empty() || e.name == n.name) && (!e.object || e.object == n.object))
                targets.emplace_back(e.id, e.callback);
        }
    }
    for (auto& [id, cb] : targets) {
        // An observer removed by an earlier one in this post is not called.
        bool still = false;
        {
            std::lock_guard lock(mutex_);
            still = std::any_of(entries_.begin(), entries_.end(), [id = id](const Entry& e) { return e.id == id; });
        }
        if (still) (*cb)(n);
    }
}

void NotificationCenter::post(std::string name, const void* object, Dictionary userInfo, Value objectValue) {
    post(Notification{std::move(name), object, std::move(userInfo), std::move(objectValue)});
}

}  // namespace plat
