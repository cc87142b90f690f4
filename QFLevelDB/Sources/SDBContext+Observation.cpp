// Change observation of single records: the registrations made on records (directly or through their proxies),
// delivered on the default notification centre, addressed to the record.
#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "platform/NotificationCenter.h"

namespace {

// Posted with the changed record as object, only while the record has observers; kSDBChangedKeyPathKey names the
// property, the old and new keys carry its values, the prior key marks the post before the change.
constexpr const char* kRecordValueChangedNotification = "sdb.RecordValueChanged";

// A nil value becomes an explicit null, so the observer finds an entry for each value it asked for
// instead of a nil one.
plat::Value orNull(const plat::Value& v) { return v.isNil() ? plat::Value::null() : v; }

// Null means the key is absent, which differs from a key present with a nil value. The pointer
// leads into the dictionary and holds only as long as that does.
const plat::Value* entry(const plat::Dictionary& dictionary, const char* key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

// The value at a key path whose first name holds `head`.
plat::Value valueAtPath(const plat::Value& head, std::string_view restOfPath) {
    return restOfPath.empty() ? head : sdb::valueForKeyPath(head, restOfPath);
}

// One registration, moved into the block that the notification centre calls. The observer is held
// weakly, so registering does not keep it alive.
struct Registration {
    std::weak_ptr<sdb::KeyValueObserver> observer;
    std::string keyPath;
    uint64_t options = 0;
    void* context = nullptr;

    // Changes are announced by property name, so only the first name of the path can be matched
    // against them: "a.b.c" gives head "a" and rest "b.c", while "a" gives head "a" and an empty
    // rest. Both are views into keyPath.
    std::string_view head() const { return std::string_view(keyPath).substr(0, keyPath.find('.')); }
    std::string_view rest() const {
        const size_t dot = keyPath.find('.');
        return dot == std::string::npos ? std::string_view() : std::string_view(keyPath).substr(dot + 1);
    }

    // Turns a post about the record into the change dictionary this registration asked for. Every
    // post for the record arrives here, whichever property changed, so the first test drops those
    // for other heads.
    void deliver(const plat::Notification& notification) const {
        const plat::Value* key = entry(notification.userInfo, kSDBChangedKeyPathKey);
        if (!key || !key->isString() || *key->string() != head()) return;
        // The presence of the key decides, not its value: announceToObservers adds it only to the
        // post before the change.
        const bool prior = entry(notification.userInfo, NSKeyValueChangeNotificationIsPriorKey) != nullptr;
        if (prior && !(options & NSKeyValueObservingOptionPrior)) return;
        auto record = notification.objectValue.objectAs<SDBObject>();
        auto receiver = observer.lock();
        // The lock keeps the observer alive through the call below; one that is already gone is
        // skipped silently.
        if (!record || !receiver) return;
        plat::Dictionary change{{NSKeyValueChangeKindKey, plat::Value(NSKeyValueChangeSetting)}};
        if (prior) change.emplace(NSKeyValueChangeNotificationIsPriorKey, plat::Value(true));
        if (options & NSKeyValueObservingOptionOld) {
            const plat::Value* old = entry(notification.userInfo, NSKeyValueChangeOldKey);
            // The post carries the value of the head only. The rest of the path is followed here,
            // at delivery, starting from that old head value.
            change.emplace(NSKeyValueChangeOldKey, orNull(valueAtPath(old ? *old : plat::Value(), rest())));
        }
        // The post before a change has no new value yet, so none is reported even if the option is
        // set.
        if (!prior && (options & NSKeyValueObservingOptionNew)) {
            const plat::Value* now = entry(notification.userInfo, NSKeyValueChangeNewKey);
            change.emplace(NSKeyValueChangeNewKey, orNull(valueAtPath(now ? *now : plat::Value(), rest())));
        }
        receiver->observeValueForKeyPath(keyPath, *record, change, context);
    }
};

}  // namespace

void SDBContext::addObserverOfObject(SDBObject& object, std::shared_ptr<sdb::KeyValueObserver> observer,
                                     std::string keyPath, uint64_t options, void* observationContext) {
    if (!observer) return;
    Registration registration{observer, std::move(keyPath), options, observationContext};
    // The initial call comes before the registration exists: a change the observer makes during it
    // is not delivered to this registration, and if it throws, nothing has been registered.
    if (options & NSKeyValueObservingOptionInitial) {
        plat::Dictionary change{{NSKeyValueChangeKindKey, plat::Value(NSKeyValueChangeSetting)}};
        if (options & NSKeyValueObservingOptionNew) {
            change.emplace(NSKeyValueChangeNewKey, orNull(object.valueForKeyPath(registration.keyPath)));
        }
        observer->observeValueForKeyPath(registration.keyPath, object, change, observationContext);
    }
    // Built before the registration is moved into the block below, since it copies the key path
    // from it. The raw observer pointer serves as identity when removing.
    RecordObservation observation{observer.get(), registration.keyPath, observationContext, {}};
    observation.token = plat::NotificationCenter::defaultCenter().addObserver(
        kRecordValueChangedNotification, &object,
        [registration = std::move(registration)](const plat::Notification& n) { registration.deliver(n); });
    recordObservations_[&object].push_back(std::move(observation));
}

// Without a context, a registration with any context matches; a given context must be equal, and a
// given null pointer matches only registrations made with null.
void SDBContext::removeObserverOfObject(SDBObject& object, const sdb::KeyValueObserver* observer,
                                        std::string_view keyPath, std::optional<void*> observationContext) {
    auto found = recordObservations_.find(&object);
    if (found == recordObservations_.end()) return;
    std::vector<RecordObservation>& observations = found->second;
    // The registration made last goes first, as with any stack of equal registrations.
    auto match = std::find_if(observations.rbegin(), observations.rend(), [&](const RecordObservation& o) {
        return o.observer == observer && o.keyPath == keyPath &&
               (!observationContext || o.context == *observationContext);
    });
    if (match == observations.rend()) return;
    // A reverse iterator's base lies one element further on: for a match at index 1, match.base()
    // is index 2 and std::next(match).base() is index 1, the element to erase.
    observations.erase(std::next(match).base());
    // No empty list stays behind, because announceToObservers takes the mere presence of an entry
    // to mean that the record has observers.
    if (observations.empty()) recordObservations_.erase(found);
}

size_t SDBContext::observationCountOfObject(const SDBObject& object) const {
    auto found = recordObservations_.find(&object);
    return found == recordObservations_.end() ? 0 : found->second.size();
}

// Registrations are keyed by the record's address, so they must go before another record can
// occupy it.
void SDBContext::forgetObserversOfObject(const SDBObject& object) noexcept {
    if (!recordObservations_.empty()) recordObservations_.erase(&object);
}

// Called twice per tracked change: with a null newValue pointer before it, and with a pointer to
// the value after it. A pointer to a nil value still means the change is done.
void SDBContext::announceToObservers(SDBObject& object, const std::string& key, const plat::Value& oldValue,
                                     const plat::Value* newValue) {
    if (recordObservations_.empty() || !recordObservations_.contains(&object)) return;
    plat::Dictionary info{{kSDBChangedKeyPathKey, plat::Value(key)}, {NSKeyValueChangeOldKey, oldValue}};
    if (newValue) {
        info.emplace(NSKeyValueChangeNewKey, *newValue);
    } else {
        info.emplace(NSKeyValueChangeNotificationIsPriorKey, plat::Value(true));
    }
    plat::NotificationCenter::defaultCenter().post(kRecordValueChangedNotification, &object, std::move(info),
                                                   plat::Value(object.shared_from_this()));
}
