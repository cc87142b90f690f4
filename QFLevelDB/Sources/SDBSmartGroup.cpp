// Smart-group records: stored settings, membership, the sorted member cache and the change notifications.
#include "QFLevelDB/Sources/SDBSmartGroup.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <mutex>

#include "QFLevelDB/Sources/ArchiveCoder.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFetchRequest.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace sdb {

/// A predicate as records store it: an "#archive" value of class "NSPredicate" holding its archive form.
class StoredPredicate : public plat::Object, public Archivable {
public:
    // The archive form is made before the wrapper exists, because archiveValue() has no way to
    // report a failure. wrap() or the decoder in registerClass() has already dealt with one.
    explicit StoredPredicate(SDBPredicatePtr predicate, plat::Value archive)
        : predicate_(std::move(predicate)), archive_(std::move(archive)) {}
    /// Null when there is no predicate or it cannot be archived (logged).
    static std::shared_ptr<StoredPredicate> wrap(const SDBPredicatePtr& predicate) {
        if (!predicate) return nullptr;
        QFError error;
        std::optional<plat::Value> archive = predicate->archivedValue(&error);
        if (!archive) {
            // A predicate that cannot be archived stays usable in memory, but the "predicate"
            // property then reads as null, just as if the group had none.
            plat::logf("smart group predicate %@ is not stored: %@", predicate->predicateFormat(), error.description);
            return nullptr;
        }
        return std::make_shared<StoredPredicate>(predicate, std::move(*archive));
    }
    const SDBPredicatePtr& predicate() const { return predicate_; }
    std::string className() const override { return "NSPredicate"; }
    // This must stay the name under which registerClass() registers the matching decoder with
    // ArchiveCoder. Stored values carry it, so changing one side alone leaves them without a
    // decoder.
    std::string archiveClassName() const override { return "NSPredicate"; }
    plat::Value archiveValue() const override { return archive_; }

private:
    SDBPredicatePtr predicate_;
    plat::Value archive_;
};

/// A sort descriptor as records store it ("#archive" of class "NSSortDescriptor").
class StoredSortDescriptor : public plat::Object, public Archivable {
public:
    explicit StoredSortDescriptor(SDBSortDescriptorPtr descriptor, plat::Value archive)
        : descriptor_(std::move(descriptor)), archive_(std::move(archive)) {}
    // Follows the same rule as StoredPredicate::wrap: null for no descriptor and, with a log line,
    // for one that has no archive form.
    static std::shared_ptr<StoredSortDescriptor> wrap(const SDBSortDescriptorPtr& descriptor) {
        if (!descriptor) return nullptr;
        QFError error;
        std::optional<plat::Value> archive = descriptor->archivedValue(&error);
        if (!archive) {
            plat::logf("smart group sort descriptor %@ is not stored: %@", descriptor->description(),
                       error.description);
            return nullptr;
        }
        return std::make_shared<StoredSortDescriptor>(descriptor, std::move(*archive));
    }
    const SDBSortDescriptorPtr& descriptor() const { return descriptor_; }
    std::string className() const override { return "NSSortDescriptor"; }
    std::string archiveClassName() const override { return "NSSortDescriptor"; }
    plat::Value archiveValue() const override { return archive_; }

private:
    SDBSortDescriptorPtr descriptor_;
    plat::Value archive_;
};

/// A set of key paths as records store it: an "#archive" value of class "NSSet" holding the paths in order.
class StoredKeyPathSet : public plat::Object, public Archivable {
public:
    explicit StoredKeyPathSet(std::set<std::string> paths) : paths_(std::move(paths)) {}
    /// Null for an archived value that is not a list of strings.
    static std::shared_ptr<StoredKeyPathSet> fromArchivedValue(const plat::Value& archive) {
        // One element that is not a string rejects the whole list, so ["a", 3] gives null and not
        // {"a"}. A partial set would pass for complete, since evaluatedKeyPaths() trusts whatever
        // non-empty set it finds. Repeated paths collapse into one.
        const plat::Array* elements = archive.array();
        if (!elements) return nullptr;
        std::set<std::string> paths;
        for (const plat::Value& element : *elements) {
            const std::string* path = element.string();
            if (!path) return nullptr;
            paths.insert(*path);
        }
        return std::make_shared<StoredKeyPathSet>(std::move(paths));
    }
    const std::set<std::string>& paths() const { return paths_; }
    std::string className() const override { return "NSSet"; }
    std::string archiveClassName() const override { return "NSSet"; }
    // std::set iterates in ascending order, so equal sets give equal arrays whatever order the
    // paths were added in.
    plat::Value archiveValue() const override { return plat::Array(paths_.begin(), paths_.end()); }

private:
    std::set<std::string> paths_;
};

}  // namespace sdb

const sdb::ClassInfo& SDBSmartGroup::classInfo() {
    using C = SDBSmartGroup;
    // Predicates, the sort descriptor and the key paths go through accessors that wrap them in the
    // archivable types above. "foundObjectIDs" uses storeFoundObjectIDs, not setFoundObjectIDs, so
    // a list set through the property refiles the member index without first being compared with
    // the old list.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::targetClassName, &C::setTargetClassName>("targetClassName"),
        sdb::prop<&C::storedPredicate, &C::setStoredPredicate>("predicate"),
        sdb::prop<&C::storedSortDescriptor, &C::setStoredSortDescriptor>("sortDescriptor"),
        sdb::prop<&C::isExpanded, &C::setIsExpanded>("isExpanded"),
        sdb::prop<&C::foundObjectIDs, &C::storeFoundObjectIDs>("foundObjectIDs"),
        sdb::prop<&C::storedEvaluatedKeyPaths, &C::setStoredEvaluatedKeyPaths>("evaluatedKeyPaths"),
        sdb::prop<&C::storedCaseInsensitivePredicate, &C::setStoredCaseInsensitivePredicate>(
            "caseInsensitivePredicate"),
    };
    static const sdb::ClassInfo info{"SDBSmartGroup", &Super::classInfo(), kProperties,
                                     {.autoDelete = false, .protocols = {"SDBSynchContainer", "SDBCustomHashable"}}};
    return info;
}

void SDBSmartGroup::registerClass() {
    static std::once_flag once;
    // Repeated calls, also from several threads, register once. The class and the three decoders
    // its archived properties need are registered together.
    std::call_once(once, [] {
        sdb::ClassRegistry::shared().registerClass<SDBSmartGroup>();
        sdb::ArchiveCoder::registerClass("NSPredicate", [](const plat::Value& archive) -> plat::ObjectPtr {
            QFError error;
            SDBPredicatePtr predicate = SDBPredicate::predicateWithArchivedValue(archive, &error);
            // An archive that cannot be read decodes to null and the error is dropped here, so
            // nothing is logged at this point.
            if (!predicate) return nullptr;
            return std::make_shared<sdb::StoredPredicate>(predicate, archive);
        });
        sdb::ArchiveCoder::registerClass("NSSortDescriptor", [](const plat::Value& archive) -> plat::ObjectPtr {
            QFError error;
            SDBSortDescriptorPtr descriptor = SDBSortDescriptor::sortDescriptorWithArchivedValue(archive, &error);
            if (!descriptor) return nullptr;
            return std::make_shared<sdb::StoredSortDescriptor>(descriptor, archive);
        });
        sdb::ArchiveCoder::registerClass("NSSet", [](const plat::Value& archive) -> plat::ObjectPtr {
            return sdb::StoredKeyPathSet::fromArchivedValue(archive);
        });
    });
}

// -------------------------------------------------------------------------------------------------- stored settings

std::shared_ptr<sdb::StoredPredicate> SDBSmartGroup::storedPredicate() const {
    // Archives the predicate anew on each call, so the cost is that of a full archive and two
    // calls give different objects. Compare predicates with isEqualTo, not by the wrappers'
    // addresses.
    return sdb::StoredPredicate::wrap(predicate_);
}

void SDBSmartGroup::setStoredPredicate(std::shared_ptr<sdb::StoredPredicate> v) {
    // While a stored group is decoded its stored caches belong to this predicate and stay.
    if (!isRegistered()) {
        // Going through setPredicate() here would clear the key paths and the case-insensitive
        // predicate, which may have been decoded just before from the same record.
        predicate_ = v ? v->predicate() : nullptr;
        return;
    }
    setPredicate(v ? v->predicate() : nullptr);
}

void SDBSmartGroup::setPredicate(SDBPredicatePtr predicate) {
    // This must be worked out before the assignment, which moves from the argument and overwrites
    // the old predicate. Two nulls count as the same; null against a predicate does not.
    const bool same = predicate == predicate_ || (predicate && predicate_ && predicate->isEqualTo(*predicate_));
    assign<&SDBSmartGroup::setStoredPredicate>(predicate_, std::move(predicate));
    // Both caches are derived from the predicate, so they go only when it really differs; setting
    // an equal predicate keeps them. The member list is not touched here and stays until the next
    // evaluation replaces it.
    if (!same) {
        setStoredEvaluatedKeyPaths(nullptr);
        setStoredCaseInsensitivePredicate(nullptr);
    }
}

std::shared_ptr<sdb::StoredPredicate> SDBSmartGroup::storedCaseInsensitivePredicate() const {
    // Reads the field and not caseInsensitivePredicate(), so reading the property never computes
    // the cache as a side effect.
    return sdb::StoredPredicate::wrap(caseInsensitivePredicate_);
}

void SDBSmartGroup::setStoredCaseInsensitivePredicate(std::shared_ptr<sdb::StoredPredicate> v) {
    // No isRegistered() branch is needed as in setStoredPredicate(), because nothing else is
    // derived from this value and so nothing has to be cleared.
    assign<&SDBSmartGroup::setStoredCaseInsensitivePredicate>(caseInsensitivePredicate_,
                                                               v ? v->predicate() : nullptr);
}

std::shared_ptr<sdb::StoredSortDescriptor> SDBSmartGroup::storedSortDescriptor() const {
    return sdb::StoredSortDescriptor::wrap(sortDescriptor_);
}

void SDBSmartGroup::setStoredSortDescriptor(std::shared_ptr<sdb::StoredSortDescriptor> v) {
    // As with the predicate, a descriptor set before the group is registered goes straight into
    // the field, without a change being announced.
    if (!isRegistered()) {
        sortDescriptor_ = v ? v->descriptor() : nullptr;
        return;
    }
    setSortDescriptor(v ? v->descriptor() : nullptr);
}

void SDBSmartGroup::setSortDescriptor(SDBSortDescriptorPtr descriptor) {
    const bool same =
        descriptor == sortDescriptor_ || (descriptor && sortDescriptor_ && descriptor->isEqualTo(*sortDescriptor_));
    assign<&SDBSmartGroup::setStoredSortDescriptor>(sortDescriptor_, std::move(descriptor));
    // Only the sorted proxy list depends on the descriptor. The stored uuids keep their order, and
    // the next foundObjects() sorts the proxies anew.
    if (!same) setFoundObjects(std::nullopt);
}

std::shared_ptr<sdb::StoredKeyPathSet> SDBSmartGroup::storedEvaluatedKeyPaths() const {
    return evaluatedKeyPaths_ ? std::make_shared<sdb::StoredKeyPathSet>(*evaluatedKeyPaths_) : nullptr;
}

void SDBSmartGroup::setStoredEvaluatedKeyPaths(std::shared_ptr<sdb::StoredKeyPathSet> v) {
    // A list stored in another form reads as none: the cache is made again on first use.
    std::optional<std::set<std::string>> paths;
    if (v) paths = v->paths();
    assign<&SDBSmartGroup::setStoredEvaluatedKeyPaths>(evaluatedKeyPaths_, std::move(paths));
}

const sdb::ClassInfo* SDBSmartGroup::targetClassInfo() const {
    return targetClassName_ ? sdb::ClassRegistry::shared().classInfoNamed(*targetClassName_) : nullptr;
}

// -------------------------------------------------------------------------------------------------- members

size_t SDBSmartGroup::memberPlace(std::string_view uuid) const {
    // Finds the slot of a uuid by linear probing: either the one holding its position or the free
    // one where it would go. REQUIRES a non-empty table whose size is a power of two, so that the
    // mask works as a modulo. With 16 slots the mask is 15, and a probe that starts at slot 15
    // goes on at slot 0. The loop ends because fileMemberPosition() keeps at least half of the
    // slots free.
    const size_t mask = memberPositions_.size() - 1;
    for (size_t place = std::hash<std::string_view>()(uuid) & mask;; place = (place + 1) & mask) {
        const uint32_t position = memberPositions_[place];
        // The string pointer needs no null check, since only positions of texts are ever filed.
        if (position == kNoMember || *(*foundObjectIDs_)[position].string() == uuid) return place;
    }
}

bool SDBSmartGroup::hasObjectWithUUID(std::string_view uuid) const {
    // The table is empty when there are no members, and memberPlace() must not be called then: its
    // mask would wrap round to the largest size_t.
    return !memberPositions_.empty() && memberPositions_[memberPlace(uuid)] != kNoMember;
}

// Adds the list element at `position` to the index. The element must already be in the list,
// because its uuid is read from there and compared through the position.
void SDBSmartGroup::fileMemberPosition(uint32_t position) {
    // Only texts are asked for; another value in a stored list stays unfiled.
    if (!(*foundObjectIDs_)[position].string()) return;
    // Grows before the table would be more than half full. Positions 0 to 7 fit into 16 slots;
    // position 8 needs 18, so the table becomes bit_ceil(36) = 64 slots. A new size changes the
    // mask and with it each slot, hence the refiling of all earlier positions.
    if (2 * (size_t(position) + 1) > memberPositions_.size()) {
        memberPositions_.assign(std::max<size_t>(16, std::bit_ceil(4 * (size_t(position) + 1))), kNoMember);
        for (uint32_t filed = 0; filed < position; ++filed) {
            const std::string* uuid = (*foundObjectIDs_)[filed].string();
            if (uuid) memberPositions_[memberPlace(*uuid)] = filed;
        }
    }
    // Should a stored list hold a uuid twice, both lead to the same slot and the later position
    // stays.
    memberPositions_[memberPlace(*(*foundObjectIDs_)[position].string())] = position;
}

void SDBSmartGroup::refileMembers() {
    memberPositions_ = {};
    if (!foundObjectIDs_ || foundObjectIDs_->empty()) return;
    // Sized for the whole list at once, so the loop below never triggers the growth in
    // fileMemberPosition(): 10 members give bit_ceil(40) = 64 slots, and they need only 20.
    memberPositions_.assign(std::max<size_t>(16, std::bit_ceil(4 * foundObjectIDs_->size())), kNoMember);
    for (uint32_t position = 0; position < foundObjectIDs_->size(); ++position) fileMemberPosition(position);
}

void SDBSmartGroup::storeFoundObjectIDs(std::optional<plat::Array> ids) {
    // The positions go before the list they point into changes.
    memberPositions_ = {};
    // A new list is a change like any other (dirty mark, change notification); the sync engine does not count it
    // as content.
    assign<&SDBSmartGroup::storeFoundObjectIDs>(foundObjectIDs_, std::move(ids));
    // Until this runs the index is empty and hasObjectWithUUID() answers false for every uuid, so
    // nothing may rely on membership between the clearing and this line.
    refileMembers();
}

void SDBSmartGroup::membersChanged() {
    // Members added to or removed from the list in place are saved with the group but announce nothing: the old
    // and new copies of a large member list would make each such step cost as much as the whole list.
    const std::shared_ptr<SDBContext>& ctx = context();
    // Without registration or a context, or while the context ignores change notifications, the
    // list changes in memory and no dirty mark is set.
    if (isRegistered() && ctx && !ctx->ignoreKVONotifications()) setIsDirty(true);
}

void SDBSmartGroup::setFoundObjectIDs(std::optional<plat::Array> ids) {
    // An equal list causes no dirty mark and no refiling. An absent list and an empty one are
    // different values here.
    if (ids == foundObjectIDs_) return;
    storeFoundObjectIDs(std::move(ids));
}

void SDBSmartGroup::addObjectUUID(const std::string& uuid) {
    if (uuid.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inObjectID");
    // A repeated uuid is a caller's error here, so ask hasObjectWithUUID() first; addObjectUUIDs()
    // skips repeats instead.
    QF_ASSERT_MSG(!hasObjectWithUUID(uuid), "object id already contained in smart group");
    if (additionalObjectIDFilter_) {
        // A record that cannot be found cannot pass the filter.
        std::shared_ptr<SDBProxy> proxy = proxyObjectForFoundObjectUUID(uuid);
        // The filter works on lists, so a single record is passed as a list of one, and an empty
        // answer means it was rejected. A rejected uuid leaves the group as it was, with no
        // notification.
        if (!proxy || additionalObjectIDFilter_({proxy}).empty()) return;
    }
    if (!foundObjectIDs_) foundObjectIDs_.emplace();
    foundObjectIDs_->emplace_back(uuid);
    // Comes after the append, as the index reads the uuid from the list. The sorted proxy list is
    // not dropped here but in postChangedNotification(), so a list built earlier is still answered
    // until then.
    fileMemberPosition(static_cast<uint32_t>(foundObjectIDs_->size() - 1));
    membersChanged();
    postOrQueueSmartGroupChangedNotificationDelayed(true);
}

void SDBSmartGroup::removeObjectUUID(const std::string& uuid) {
    if (uuid.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inObjectUUID");
    QF_ASSERT_MSG(hasObjectWithUUID(uuid), "can only remove object ids previously added");
    // The membership check above also ensures that there is a list, since the index is empty
    // without one. In [a, b, c], removing b moves c from position 2 to 1, which is why the index
    // is rebuilt.
    std::erase_if(*foundObjectIDs_, [&](const plat::Value& v) { return v.string() && *v.string() == uuid; });
    refileMembers();  // the members after it moved up
    membersChanged();
    postOrQueueSmartGroupChangedNotificationDelayed(true);
}

// Without a filter the uuids come back unchecked, including those without a record. With one,
// uuids that give no proxy are dropped first and the filter decides on the rest in a single call.
std::vector<std::string> SDBSmartGroup::filteredUUIDs(const std::vector<std::string>& uuids) const {
    if (!additionalObjectIDFilter_) return uuids;
    ProxyList records;
    records.reserve(uuids.size());
    for (const std::string& uuid : uuids) {
        if (auto proxy = proxyObjectForFoundObjectUUID(uuid)) records.push_back(std::move(proxy));
    }
    return additionalObjectIDFilter_(records);
}

void SDBSmartGroup::addObjectUUIDs(const std::vector<std::string>& uuids, bool delayChangeNotification) {
    std::vector<std::string> kept = filteredUUIDs(uuids);
    // A uuid is listed once, however often it is given.
    if (!foundObjectIDs_) foundObjectIDs_.emplace();
    const size_t before = foundObjectIDs_->size();
    for (std::string& uuid : kept) {
        // Each uuid is filed as soon as it is appended, so this also catches repeats within the
        // batch: adding [b, a, b] to [a] gives [a, b].
        if (hasObjectWithUUID(uuid)) continue;
        foundObjectIDs_->emplace_back(std::move(uuid));
        fileMemberPosition(static_cast<uint32_t>(foundObjectIDs_->size() - 1));
    }
    // The loop only appends, so an equal size means nothing was new, and neither a dirty mark nor
    // a notification follows.
    if (foundObjectIDs_->size() == before) return;
    membersChanged();
    postOrQueueSmartGroupChangedNotificationDelayed(delayChangeNotification);
}

void SDBSmartGroup::replaceObjectUUIDs(const std::vector<std::string_view>& uuids, bool delayChangeNotification) {
    const bool hadMembers = count() > 0;
    std::vector<std::string> filtered;
    if (additionalObjectIDFilter_) filtered = filteredUUIDs(std::vector<std::string>(uuids.begin(), uuids.end()));
    // These views point into `filtered`, and `kept` refers to one of the two vectors without
    // copying it, so `filtered` must live until the new list is built.
    const std::vector<std::string_view> filteredViews(filtered.begin(), filtered.end());
    const std::vector<std::string_view>& kept = additionalObjectIDFilter_ ? filteredViews : uuids;
    // A full evaluation mostly finds the members it found before: then the stored list stays as it is.
    const bool empty = kept.empty();
    // The order counts: [b, a] replaces a stored [a, b]. An absent list never matches, so an
    // evaluation that finds nothing still stores an empty list.
    if (!listsExactly(kept)) {
        plat::Array ids;
        ids.reserve(kept.size());
        std::unordered_set<std::string_view> seen;
        seen.reserve(kept.size());
        for (std::string_view uuid : kept) {
            // The first occurrence keeps its place, so [a, b, a] becomes [a, b]. `seen` views the
            // given texts and not the copies in `ids`.
            if (seen.insert(uuid).second) ids.emplace_back(std::string(uuid));
        }
        setFoundObjectIDs(std::move(ids));
    }
    // Dropped even when the uuids are unchanged, so that the next foundObjects() sorts by the
    // records' present values. The notification below is likewise left out only if the group was
    // empty and stays empty.
    setFoundObjects(std::nullopt);
    if (!empty || hadMembers) postOrQueueSmartGroupChangedNotificationDelayed(delayChangeNotification);
}

bool SDBSmartGroup::listsExactly(const std::vector<std::string_view>& uuids) const {
    // The stored list holds each uuid once, so an equal list given in the same order has no repeats either.
    if (!foundObjectIDs_ || foundObjectIDs_->size() != uuids.size()) return false;
    for (size_t i = 0; i < uuids.size(); ++i) {
        const std::string* stored = (*foundObjectIDs_)[i].string();
        if (!stored || *stored != uuids[i]) return false;
    }
    return true;
}

void SDBSmartGroup::removeAllUUIDs() {
    // Leaves an empty list, whereas resetAllFoundObjectIDs() goes on to leave none at all. Neither
    // posts the group's changed notification.
    setFoundObjectIDs(plat::Array());
    setFoundObjects(std::nullopt);
}

void SDBSmartGroup::resetAllFoundObjectIDs() {
    removeAllUUIDs();
    setFoundObjectIDs(std::nullopt);
}

std::shared_ptr<SDBProxy> SDBSmartGroup::proxyObjectForFoundObjectUUID(const std::string& uuid) const {
    const std::shared_ptr<SDBContext>& ctx = context();
    // Callers must expect null: the group may have no context or target class name, and the
    // context may give no proxy for a uuid without a record.
    if (!ctx || !targetClassName_ || targetClassName_->empty() || uuid.empty()) return nullptr;
    return ctx->proxyObjectForStorageKey(SDBContext::storageKeyForClassName(*targetClassName_, uuid),
                                         ctx->allowReferenceToNonExistantObjects());
}

// Builds the sorted proxies on first use and keeps them until setFoundObjects() replaces or drops
// them. The reference dies with that list, so copy it before doing anything that may change the
// group. Elements that are not texts or give no proxy are skipped, so its indexes need not match
// those of foundObjectIDs.
const SDBSmartGroup::ProxyList& SDBSmartGroup::foundObjects() {
    if (!foundObjects_) {
        ProxyList proxies;
        if (foundObjectIDs_) {
            proxies.reserve(foundObjectIDs_->size());
            for (const plat::Value& id : *foundObjectIDs_) {
                const std::string* uuid = id.string();
                if (!uuid) continue;
                if (auto proxy = proxyObjectForFoundObjectUUID(*uuid)) proxies.push_back(std::move(proxy));
            }
        }
        foundObjects_ = sortFoundObjects(std::move(proxies));
    }
    return *foundObjects_;
}

void SDBSmartGroup::setFoundObjects(std::optional<ProxyList> objects) {
    // Callers that still need the old members hold their own copy of the list, so it can go at once.
    foundObjects_ = std::move(objects);
}

SDBSmartGroup::ProxyList SDBSmartGroup::sortFoundObjects(ProxyList objects) const {
    if (!sortDescriptor_ || objects.empty()) return objects;
    const sdb::ClassInfo* target = targetClassInfo();
    const std::shared_ptr<SDBContext>& ctx = context();
    // The null checks come first because the key lookup goes through `target`. A key outside the
    // class's propertyNamesToIndex() is logged and the members keep their stored order, so the
    // group still shows them.
    if (!target || !ctx || !target->propertyNamesToIndex().contains(sortDescriptor_->key())) {
        plat::logf("sort descriptor key %@ not supported by class %@", sortDescriptor_->key(),
                   targetClassName_.value_or(""));
        return objects;
    }
    return SDBFetchRequest::sortedObjectsFromObjects(objects, *ctx, *target, *sortDescriptor_);
}

std::shared_ptr<SDBProxy> SDBSmartGroup::childAtIndex(size_t index) {
    // The first call builds and sorts the whole list; later ones just index it. An index past the
    // end gives null.
    const ProxyList& objects = foundObjects();
    return index < objects.size() ? objects[index] : nullptr;
}

// -------------------------------------------------------------------------------------------------- predicate caches

std::set<std::string> SDBSmartGroup::evaluatedKeyPaths() {
    // An empty set counts as not made yet, so a predicate that names no key paths is asked again
    // on each call. Filling the cache goes through the property's setter, so this getter can
    // change the record. The caller gets a copy, which outlives a change of predicate.
    if ((!evaluatedKeyPaths_ || evaluatedKeyPaths_->empty()) && predicate_) {
        setStoredEvaluatedKeyPaths(std::make_shared<sdb::StoredKeyPathSet>(predicate_->evaluatedKeyPaths()));
    }
    return evaluatedKeyPaths_.value_or(std::set<std::string>());
}

SDBPredicatePtr SDBSmartGroup::caseInsensitivePredicate() {
    // Made on first use and kept until setPredicate() receives a different predicate. As with the
    // key paths, the first read assigns a stored property.
    if (!caseInsensitivePredicate_ && predicate_) {
        SDBPredicatePtr folded = predicate_->caseInsenstivePredicate();
        assign<&SDBSmartGroup::setStoredCaseInsensitivePredicate>(caseInsensitivePredicate_, std::move(folded));
    }
    return caseInsensitivePredicate_;
}

// -------------------------------------------------------------------------------------------------- notifications

void SDBSmartGroup::postOrQueueSmartGroupChangedNotificationDelayed(bool delayed) {
    const std::shared_ptr<SDBContext>& ctx = context();
    // While the context gathers changes, `delayed` has no effect, not even for a caller that asked
    // for an immediate post.
    if (ctx && ctx->cumulateSmartGroupChanges()) {
        ctx->queueSmartGroupChangedNotification(*this);
        return;
    }
    if (!delayed) {
        postChangedNotification();
        return;
    }
    // A pending notification does not keep the group (and with it the store) alive.
    std::weak_ptr<SDBSmartGroup> weak = std::static_pointer_cast<SDBSmartGroup>(shared_from_this());
    // Each call schedules a post of its own; they are not merged here, so three single additions
    // post three times. Callers adding many members should use addObjectUUIDs(), which asks for
    // one notification per batch.
    plat::RunLoop::current().postDelayed(0.01, [weak] {
        if (auto group = weak.lock()) group->postChangedNotification();
    });
}

void SDBSmartGroup::postChangedNotification() {
    // Must come before the post, so that an observer calling foundObjects() gets the new members
    // and not the list built before the change.
    setFoundObjects(std::nullopt);
    plat::NotificationCenter::defaultCenter().post(kSDBSmartGroupChangedNotification, this, {},
                                                   plat::Value(shared_from_this()));
}
