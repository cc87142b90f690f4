// SDBFetchRequest: which records of one class satisfy a predicate, and in which order, answered from the property
// index keys where an index applies and by loading and evaluating records only where none does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSortDescriptor.h"
#include "platform/Value.h"

class SDBProxy;
namespace sdb {
class ClassInfo;
struct PropertyInfo;
}

/// A plain value holder, made by SDBContext::fetchRequestForClass, configured through its setters and run any number
/// of times (each run reads the database afresh). It keeps its context alive and runs on the context's thread.
class SDBFetchRequest {
public:
    using ProxyList = std::vector<std::shared_ptr<SDBProxy>>;

    /// Every setting at its default (no context, no class, no predicate, no sort, flags off, limit 0). init
    static std::shared_ptr<SDBFetchRequest> create();

    const std::shared_ptr<SDBContext>& context() const { return context_; }
    void setContext(std::shared_ptr<SDBContext> context) { context_ = std::move(context); }
    /// The concrete class to fetch (records of its subclasses are not included); required.
    const sdb::ClassInfo* requestClass() const { return requestClass_; }
    void setRequestClass(const sdb::ClassInfo* classInfo) { requestClass_ = classInfo; }
    /// Nil fetches every record of the class.
    const SDBPredicatePtr& predicate() const { return predicate_; }
    void setPredicate(SDBPredicatePtr predicate) { predicate_ = std::move(predicate); }
    /// Sorting takes place only when its key names an indexed property.
    const SDBSortDescriptorPtr& sortDescriptor() const { return sortDescriptor_; }
    void setSortDescriptor(SDBSortDescriptorPtr descriptor) { sortDescriptor_ = std::move(descriptor); }
    /// Index matches may yield proxies of records missing on disk.
    bool allowDeadProxies() const { return allowDeadProxies_; }
    void setAllowDeadProxies(bool v) { allowDeadProxies_ = v; }
    /// Kept for the caller; fetching does not apply it.
    int64_t limit() const { return limit_; }
    void setLimit(int64_t v) { limit_ = v; }
    /// Passed to the full-text search; without it BEGINSWITH and ENDSWITH matches are filtered by value.
    bool requireExactMatch() const { return requireExactMatch_; }
    void setRequireExactMatch(bool v) { requireExactMatch_ = v; }
    /// In-memory evaluation is expected; without it a warning is logged first.
    bool allowsSlowPredicateEvaluation() const { return allowsSlowPredicateEvaluation_; }
    void setAllowsSlowPredicateEvaluation(bool v) { allowsSlowPredicateEvaluation_ = v; }

    /// Runs the request: the matching records (all of the class without a predicate), sorted when a descriptor is
    /// set. REQUIRES: a request class ("no request class set") and a context. fetchedObjects
    ProxyList fetchedObjects();
    /// A proxy per stored record of the class, in storage-key order. fetchObjects
    ProxyList fetchObjects();
    /// The records matching the predicate, unsorted: compounds as set operations (AND keeps the order of its first
    /// subpredicate's result, OR appends, NOT is the class's records less the sub-result), indexed comparisons from
    /// index keys, everything else in memory (storage-key order). A comparison on a key the class does not declare
    /// gives no records and a log line. fetchObjectsMatchingPredicate:
    ProxyList fetchObjectsMatchingPredicate(const SDBPredicatePtr& predicate);
    /// One comparison on an indexed property answered from its index keys, in key order. A nil constant (except
    /// for not-equal) and a between whose constant is not a non-empty array give no records.
    /// REQUIRES: a property name ("inProperty"). matchingObjectsWithIndexedProperty:operator:constantValue:
    ProxyList matchingObjectsWithIndexedProperty(std::string_view propertyName, SDBPredicateOperatorType type,
                                                 const plat::Value& constantValue);
    /// The uuids of the records fetchedObjects would answer, in the same order, when the predicate is one comparison
    /// that the index keys or the records' stored values answer and no sort descriptor is set: no proxy is made.
    /// Nil for every other request (fetchedObjects answers those). REQUIRES: as fetchedObjects.
    std::optional<sdb::UUIDList> fetchedUUIDs();
    /// Whether the indexes answer the predicate: a comparison of a declared indexed (or full-text) property, as a
    /// single key path on the left, with a constant on the right, by an operator its index supports.
    /// canUseCustomEvaluationForPredicate:
    bool canUseCustomEvaluationForPredicate(const SDBPredicate& predicate) const;
    /// Sorted by the descriptor when it has a key; unchanged otherwise. sortedObjectsFromObjects:
    ProxyList sortedObjectsFromObjects(const ProxyList& objects) const;

    /// Whether the class is SDBObject or one of its subclasses; false for null. isSDBObjectSubclass:
    static bool isSDBObjectSubclass(const sdb::ClassInfo* classInfo);
    /// Sorts proxies by the index keys of the descriptor's key, without loading records. Every record with a value
    /// has its place; records without one (missing from the index) go after all others in either direction. When the
    /// index has fewer keys than there are objects ("Too few index keys to sort all objects") or the values cannot
    /// be compared, the objects come back unchanged after a log line.
    /// sortedObjectsFromObjects:context:class:sortDescriptor:
    static ProxyList sortedObjectsFromObjects(const ProxyList& objects, SDBContext& context,
                                              const sdb::ClassInfo& classInfo, const SDBSortDescriptor& descriptor);
    /// The uuids of the keys in ascending descriptor order, comparing the keys' value texts; nil (after the log line
    /// "Could not compare values in index for sort descriptor %@") when neither the selector nor a block can.
    /// sortedIndexKeysForIndexKeys:sortedByDescriptor:
    static std::optional<std::vector<std::string>> sortedIndexKeysForIndexKeys(
        const std::vector<std::string>& indexKeys, const SDBSortDescriptor& descriptor);
    /// For each key, in order, {"uuid": last path component, "value": the value text}. uuidValueMappingForIndexKeys:
    static std::vector<plat::Dictionary> uuidValueMappingForIndexKeys(const std::vector<std::string>& indexKeys);
    /// The records matching every predicate, each run through the request in turn; an empty result ends the walk.
    /// Sorted when a descriptor is given; no predicates give no records.
    /// fetchedObjectsForRequest:withAndCompoundedPredicates:sortedByDescriptor:
    static ProxyList fetchedObjectsForRequest(SDBFetchRequest& request, const std::vector<SDBPredicatePtr>& predicates,
                                              const SDBSortDescriptorPtr& descriptor);

    SDBFetchRequest() = default;

private:
    /// A comparison answered from stored bytes (see SDBFetchRequest.cpp); null members when it cannot be.
    struct StoredComparison {
        const SDBComparisonPredicate* comparison = nullptr;
        const sdb::PropertyInfo* property = nullptr;
    };
    enum class StoredAnswer { Matches, DoesNotMatch, Unknown };

    ProxyList matching(const SDBPredicatePtr& predicate);
    ProxyList evaluateInMemory(const SDBPredicate& predicate);
    static bool evaluatesTrue(const SDBPredicate& predicate, SDBProxy& proxy);
    StoredComparison storedComparisonFor(const SDBPredicate& predicate) const;
    static std::optional<plat::Value> storedNumberAsProperty(const plat::Number& stored, char typeCode);
    /// `position` carries where the property's entry stood in the record asked before (see storedEntry).
    static StoredAnswer storedAnswer(const StoredComparison& stored, std::string_view bytes, size_t* position);
    ProxyList evaluateOnStoredValues(const StoredComparison& stored);
    /// Hands the storage key of each record of the class that the comparison matches to `matched`, in key order.
    void forEachStoredMatch(const StoredComparison& stored,
                            const std::function<void(std::string_view storageKey)>& matched);
    void warnOfEvaluationInMemory(const SDBPredicate& predicate) const;
    /// Hands the records an indexed comparison names to `records`, with whether records missing on disk may be
    /// answered in *allowDeadProxies. False for a not-equal comparison with a value: `records` then holds those of
    /// exactly the value, which the class's records less them answer.
    bool addIndexedMatches(std::string_view propertyName, SDBPredicateOperatorType type,
                           const plat::Value& constantValue, SDBContext::IndexKeyRecords& records,
                           bool* allowDeadProxies);
    ProxyList fullTextMatches(std::string_view propertyName, SDBPredicateOperatorType type,
                              const plat::Value& constantValue);
    bool declaresKeyPathsOf(const SDBPredicate& comparison) const;

    std::shared_ptr<SDBContext> context_;
    const sdb::ClassInfo* requestClass_ = nullptr;
    SDBPredicatePtr predicate_;
    SDBSortDescriptorPtr sortDescriptor_;
    bool allowDeadProxies_ = false;
    int64_t limit_ = 0;
    bool requireExactMatch_ = false;
    bool allowsSlowPredicateEvaluation_ = false;
};
