// SDBSmartGroup: a stored, named search over the records of one class (a predicate, an optional sort order and the
// uuids of the records that match now), kept up to date by the context it is registered with.
//
// A group is an ordinary record: made with SDBSmartGroup::create(context), saved and loaded like any other, never
// deleted automatically. Its members ("foundObjectIDs") are stored with it, so a group registered again after the
// store is reopened lists them at once without being evaluated. Registration is not stored: owners register their
// stored groups again after each opening (SDBContext::registerSmartGroup).
//
// While registered, every tracked change of a record of exactly `targetClassName` whose changed key is read by the
// predicate tests that record again; deleting a record removes its uuid. Each change of the membership is announced
// with kSDBSmartGroupChangedNotification (object: the group), 0.01 s later on the run loop of the thread that made
// the change, or once per group at the end of a batch (SDBContext::setCumulateSmartGroupChanges) between
// kSDBUpdateSmartGoupBatchStarted and kSDBUpdateSmartGoupBatchFinished (object: the context). Notifications are
// delivered only while that run loop runs (tests pump it).
//
// Threads: used on the thread that uses its context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"

class SDBProxy;
class SDBSmartGroup;

namespace sdb {
class StoredPredicate;
class StoredSortDescriptor;
class StoredKeyPathSet;
}  // namespace sdb

/// Posted with the group as object (and as objectValue) when its members changed. No user info.
inline constexpr const char* kSDBSmartGroupChangedNotification = "kSDBSmartGroupChanged";
/// Posted with the context as object before the change notifications of a finished batch. No user info.
inline constexpr const char* kSDBUpdateSmartGoupBatchStarted = "kSDBUpdateSmartGoupBatchStarted";
/// Posted with the context as object after them. No user info.
inline constexpr const char* kSDBUpdateSmartGoupBatchFinished = "kSDBUpdateSmartGoupBatchFinished";

/// Optional helper a host application gives the context (SDBContext::setSmartGroupDelegate). Each answer of
/// std::nullopt means "not implemented": the context then uses the group's own settings.
class SDBSmartGroupDelegateProtocol {
public:
    virtual ~SDBSmartGroupDelegateProtocol() = default;
    /// Used instead of the group's predicate (in its case-insensitive form). predicateForSmartGroup:
    virtual std::optional<SDBPredicatePtr> predicateForSmartGroup(const SDBSmartGroup& group) {
        (void)group;
        return std::nullopt;
    }
    /// Used instead of the group's evaluatedKeyPaths. evaluatedKeyPathsForSmartGroup:
    virtual std::optional<std::set<std::string>> evaluatedKeyPathsForSmartGroup(const SDBSmartGroup& group) {
        (void)group;
        return std::nullopt;
    }
    /// True puts the group into SDBContext::updateSmartGroupsRequiringTimedUpdates. smartGroupRequiresTimedUpdates:
    virtual std::optional<bool> smartGroupRequiresTimedUpdates(const SDBSmartGroup& group) {
        (void)group;
        return std::nullopt;
    }
};

class SDBSmartGroup : public sdb::Record<SDBSmartGroup, SDBObject> {
public:
    using ProxyList = std::vector<std::shared_ptr<SDBProxy>>;
    /// Receives records (proxies of the target class) and answers the uuids of those that may be members.
    using ObjectIDFilter = std::function<std::vector<std::string>(const ProxyList& records)>;

    static const sdb::ClassInfo& classInfo();
    /// Registers the class and the archive forms of its stored predicate and sort order (idempotent).
    static void registerClass();

    // ------------------------------------------------------------------------------------------- stored settings

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&SDBSmartGroup::setTitle>(title_, std::move(v)); }
    /// The class searched; records of subclasses are not members.
    const std::optional<std::string>& targetClassName() const { return targetClassName_; }
    void setTargetClassName(std::optional<std::string> v) {
        assign<&SDBSmartGroup::setTargetClassName>(targetClassName_, std::move(v));
    }
    /// The search condition; null matches nothing. A predicate whose constants cannot be archived (records) is
    /// kept in memory only, with a log line at save.
    const SDBPredicatePtr& predicate() const { return predicate_; }
    /// Drops the cached evaluatedKeyPaths and caseInsensitivePredicate when the predicate changes. setPredicate:
    void setPredicate(SDBPredicatePtr predicate);
    /// The order of foundObjects; only a key indexed by the target class sorts.
    const SDBSortDescriptorPtr& sortDescriptor() const { return sortDescriptor_; }
    /// Drops foundObjects when the descriptor changes. setSortDescriptor:
    void setSortDescriptor(SDBSortDescriptorPtr descriptor);
    bool isExpanded() const { return isExpanded_; }
    void setIsExpanded(bool v) { assign<&SDBSmartGroup::setIsExpanded>(isExpanded_, v); }

    // ------------------------------------------------------------------------------------------- members

    /// The members' uuids in the order added; nil before the first evaluation (and after resetAllFoundObjectIDs).
    /// Stored with the group. A new list (setFoundObjectIDs, a re-evaluation) is a tracked change like any other:
    /// the group turns dirty and the record-change notification is posted. Members added or removed one by one
    /// only mark the group dirty. kSDBSmartGroupChangedNotification announces every change of the members.
    const std::optional<plat::Array>& foundObjectIDs() const { return foundObjectIDs_; }
    /// Stores the array (unless it is the current one) and rebuilds the membership set; foundObjects stays until the
    /// next change notification.
    /// setFoundObjectIDs:
    void setFoundObjectIDs(std::optional<plat::Array> ids);
    /// hasObjectWithUUID:
    bool hasObjectWithUUID(std::string_view uuid) const;
    /// Number of members.
    size_t count() const { return foundObjectIDs_ ? foundObjectIDs_->size() : 0; }

    /// Appends the uuid unless the filter leaves its record out (or the record does not exist while a filter is
    /// set); then the change notification, delayed. REQUIRES: a uuid ("inObjectID") that is not a member
    /// ("object id already contained in smart group"). addObjectUUID:
    void addObjectUUID(const std::string& uuid);
    /// Removes the uuid and announces the change, delayed. REQUIRES: a member ("inObjectUUID", "can only remove
    /// object ids previously added"). removeObjectUUID:
    void removeObjectUUID(const std::string& uuid);
    /// Appends the uuids the filter keeps (all without a filter; uuids already present are skipped); nothing and
    /// no notification when none is left. addObjectUUIDs:delayChangeNotification:
    void addObjectUUIDs(const std::vector<std::string>& uuids, bool delayChangeNotification = true);
    /// The members become the uuids the filter keeps (all without a filter), each once, in the order given: what a
    /// full evaluation does after removeAllUUIDs and addObjectUUIDs, as one change of the stored members (none when
    /// they stay the same). Announced, delayed or at once as asked, when members remain or some were lost.
    void replaceObjectUUIDs(const std::vector<std::string_view>& uuids, bool delayChangeNotification);
    /// Empties the members and drops foundObjects; no notification. removeAllUUIDs
    void removeAllUUIDs();
    /// The same, then foundObjectIDs becomes nil. resetAllFoundObjectIDs
    void resetAllFoundObjectIDs();

    /// The proxy of the member's record; dead proxies exactly when the context allows references to missing
    /// records; null otherwise. proxyObjectForFoundObjectUUID:
    std::shared_ptr<SDBProxy> proxyObjectForFoundObjectUUID(const std::string& uuid) const;
    /// The members as proxies (missing records left out), sorted; made on first use and kept until the next change
    /// notification. foundObjects
    const ProxyList& foundObjects();
    /// setFoundObjects:
    void setFoundObjects(std::optional<ProxyList> objects);
    /// Sorted by the sort descriptor when its key is an indexed property of the target class; otherwise unchanged
    /// (a log line "sort descriptor key %@ not supported by class %@" when a descriptor is set). sortFoundObjects:
    ProxyList sortFoundObjects(ProxyList objects) const;
    /// foundObjects at `index`; null when out of range. childAtIndex:
    std::shared_ptr<SDBProxy> childAtIndex(size_t index);

    /// Optional filter applied when uuids are added; kept in memory only. additionalObjectIDFilter
    const ObjectIDFilter& additionalObjectIDFilter() const { return additionalObjectIDFilter_; }
    void setAdditionalObjectIDFilter(ObjectIDFilter filter) { additionalObjectIDFilter_ = std::move(filter); }

    // ------------------------------------------------------------------------------------------- predicate caches

    /// The key paths the predicate reads, made on first use and stored. evaluatedKeyPaths
    std::set<std::string> evaluatedKeyPaths();
    /// The predicate with every comparison case- and diacritic-insensitive, made on first use and stored.
    /// caseInsensitivePredicate
    SDBPredicatePtr caseInsensitivePredicate();

    // ------------------------------------------------------------------------------------------- notifications

    /// Inside a batch of the context: queued for the end of the batch. Otherwise delayed: posted 0.01 s later on
    /// the calling thread's run loop (each request its own notification); not delayed: posted now.
    /// postOrQueueSmartGroupChangedNotificationDelayed:
    void postOrQueueSmartGroupChangedNotificationDelayed(bool delayed);
    /// Drops foundObjects, then posts kSDBSmartGroupChangedNotification. _postChangedNotification
    void postChangedNotification();

private:
    // The stored forms of the predicates, the sort order and the key-path cache.
    std::shared_ptr<sdb::StoredPredicate> storedPredicate() const;
    void setStoredPredicate(std::shared_ptr<sdb::StoredPredicate> v);
    std::shared_ptr<sdb::StoredPredicate> storedCaseInsensitivePredicate() const;
    void setStoredCaseInsensitivePredicate(std::shared_ptr<sdb::StoredPredicate> v);
    std::shared_ptr<sdb::StoredSortDescriptor> storedSortDescriptor() const;
    void setStoredSortDescriptor(std::shared_ptr<sdb::StoredSortDescriptor> v);
    std::shared_ptr<sdb::StoredKeyPathSet> storedEvaluatedKeyPaths() const;
    void setStoredEvaluatedKeyPaths(std::shared_ptr<sdb::StoredKeyPathSet> v);
    void storeFoundObjectIDs(std::optional<plat::Array> ids);
    void membersChanged();
    std::vector<std::string> filteredUUIDs(const std::vector<std::string>& uuids) const;
    /// Whether the stored member list is exactly these uuids, in this order.
    bool listsExactly(const std::vector<std::string_view>& uuids) const;
    const sdb::ClassInfo* targetClassInfo() const;

    std::optional<std::string> title_;
    std::optional<std::string> targetClassName_;
    SDBPredicatePtr predicate_;
    SDBPredicatePtr caseInsensitivePredicate_;
    SDBSortDescriptorPtr sortDescriptor_;
    bool isExpanded_ = false;
    std::optional<plat::Array> foundObjectIDs_;
    std::optional<std::set<std::string>> evaluatedKeyPaths_;
    // The members by uuid: positions in foundObjectIDs_ in an open-addressed table (a power of two long, at most
    // half full; kNoMember marks a free place), so that a large group holds each uuid once, in its list.
    static constexpr uint32_t kNoMember = UINT32_MAX;
    std::vector<uint32_t> memberPositions_;
    /// The place of the uuid in memberPositions_, or of the free place where it would go.
    size_t memberPlace(std::string_view uuid) const;
    /// Files the member at `position` of foundObjectIDs_ (not yet filed), growing the table when it is half full.
    void fileMemberPosition(uint32_t position);
    /// Files every member of foundObjectIDs_ afresh.
    void refileMembers();
    std::optional<ProxyList> foundObjects_;
    ObjectIDFilter additionalObjectIDFilter_;
};
