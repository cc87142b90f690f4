// Fetch requests: set operations over compound predicates, index scans for indexed comparisons, in-memory
// evaluation for the rest, and sorting by index keys.
#include "QFLevelDB/Sources/SDBFetchRequest.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFlexBuffersEncoder.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBPredicateStringFolding.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/SystemLog.h"

namespace {

using ProxyList = SDBFetchRequest::ProxyList;

// The operators that addIndexedMatches answers from index keys. Keep the two in step: an operator
// accepted here without a case there would reach its default branch and quietly find nothing.
bool isIndexOperator(SDBPredicateOperatorType type) {
    switch (type) {
        case SDBPredicateOperatorType::LessThan:
        case SDBPredicateOperatorType::LessThanOrEqualTo:
        case SDBPredicateOperatorType::GreaterThan:
        case SDBPredicateOperatorType::GreaterThanOrEqualTo:
        case SDBPredicateOperatorType::EqualTo:
        case SDBPredicateOperatorType::NotEqualTo:
        case SDBPredicateOperatorType::Between:
            return true;
        default:
            return false;
    }
}

// The operators that fullTextMatches answers. None of them is an index operator, so for a property
// that is both indexed and searchable the operator alone decides the route.
bool isFullTextOperator(SDBPredicateOperatorType type) {
    return type == SDBPredicateOperatorType::Contains || type == SDBPredicateOperatorType::BeginsWith ||
           type == SDBPredicateOperatorType::EndsWith;
}

// Views into the proxies' keys: the list must outlive the set.
std::unordered_set<std::string_view> storageKeysOf(const ProxyList& proxies) {
    std::unordered_set<std::string_view> keys;
    keys.reserve(proxies.size());
    for (const auto& p : proxies) keys.insert(p->storageKey());
    return keys;
}

// Searches from the end because the value part of a key may contain slashes itself: a key ending
// in "/A/B/u1" gives "u1". Without any slash, npos + 1 wraps to 0 and the whole key is returned.
// The result points into the key passed in.
std::string_view uuidOfIndexKey(std::string_view key) { return key.substr(key.rfind('/') + 1); }

// The first component of a key path, which the class must declare ("@count" and friends aside).
std::string_view firstKey(std::string_view keyPath) { return keyPath.substr(0, keyPath.find('.')); }

}  // namespace

std::shared_ptr<SDBFetchRequest> SDBFetchRequest::create() { return std::make_shared<SDBFetchRequest>(); }

// A null class answers false, so callers need no check of their own.
bool SDBFetchRequest::isSDBObjectSubclass(const sdb::ClassInfo* classInfo) {
    return classInfo && classInfo->isSubclassOf(SDBObject::classInfo());
}

// ---------------------------------------------------------------------------------------------------- running

ProxyList SDBFetchRequest::fetchedObjects() {
    QF_ASSERT_MSG(requestClass_ != nullptr, "no request class set");
    QF_PARAM_ASSERT(context_ != nullptr);
    // Filtering comes before sorting, so the sort ranks just the records that matched.
    ProxyList result = predicate_ ? fetchObjectsMatchingPredicate(predicate_) : fetchObjects();
    if (sortDescriptor_) result = sortedObjectsFromObjects(result);
    return result;
}

ProxyList SDBFetchRequest::fetchObjects() {
    QF_ASSERT_MSG(requestClass_ != nullptr, "no request class set");
    return context_->allObjectsOfClass(*requestClass_);
}

ProxyList SDBFetchRequest::fetchObjectsMatchingPredicate(const SDBPredicatePtr& predicate) {
    QF_ASSERT_MSG(requestClass_ != nullptr, "no request class set");
    // No predicate means no restriction: the whole class is returned.
    if (!predicate) return fetchObjects();
    // A key the class does not have makes the whole question meaningless (under a NOT it would match everything).
    if (!declaresKeyPathsOf(*predicate)) return {};
    // The whole predicate tree has been checked by now, so matching() can recurse without checking
    // key paths again.
    return matching(predicate);
}

// Answers a predicate by recursion: compounds combine the lists of their parts, a suitable
// comparison goes to the index or the full-text search, and the rest is evaluated record by
// record. Lists are combined by storage key, not by proxy pointer, because separate parts may hold
// different proxies for the same record.
ProxyList SDBFetchRequest::matching(const SDBPredicatePtr& predicate) {
    if (auto compound = predicate->asCompound()) {
        ProxyList result;
        bool first = true;
        for (const auto& sub : compound->subpredicates()) {
            ProxyList part = matching(sub);
            switch (compound->compoundPredicateType()) {
                case SDBCompoundPredicateType::Not: {
                    // The set holds views into the keys of `part`, which therefore has to stay
                    // alive and untouched while the class is walked. With records a, b, c and a
                    // part of b, the result is a, c. The first subpredicate decides a Not, as the
                    // loop returns right after it.
                    auto excluded = storageKeysOf(part);
                    for (auto& p : fetchObjects()) {
                        if (!excluded.contains(p->storageKey())) result.push_back(std::move(p));
                    }
                    return result;
                }
                case SDBCompoundPredicateType::And: {
                    // The first part is taken whole; intersecting it with the still empty result
                    // would leave every And empty. Later parts only remove entries, so the order
                    // of the first part survives.
                    if (first) {
                        result = std::move(part);
                    } else {
                        auto keep = storageKeysOf(part);
                        std::erase_if(result, [&](const auto& p) { return !keep.contains(p->storageKey()); });
                    }
                    break;
                }
                case SDBCompoundPredicateType::Or: {
                    // The views point into keys owned by the proxies, so they stay valid when the
                    // result vector grows and moves its pointers. A result of a, b and a part of
                    // b, c give a, b, c.
                    auto present = storageKeysOf(result);
                    for (auto& p : part) {
                        // The key is inserted before the proxy is moved away, and the insertion
                        // also drops a record repeated within one part.
                        if (present.insert(p->storageKey()).second) result.push_back(std::move(p));
                    }
                    break;
                }
            }
            first = false;
        }
        return result;
    }
    if (auto comparison = predicate->asComparison()) {
        if (canUseCustomEvaluationForPredicate(*predicate)) {
            // The check above has established a key path on the left and a constant on the right,
            // so both accessors return filled fields.
            return matchingObjectsWithIndexedProperty(comparison->leftExpression()->keyPath(),
                                                      comparison->predicateOperatorType(),
                                                      comparison->rightExpression()->constantValue());
        }
    }
    return evaluateInMemory(*predicate);
}

// Walks the whole predicate tree and stops at the first unknown key. A predicate that is neither
// compound nor comparison has no key paths to look at here and passes.
bool SDBFetchRequest::declaresKeyPathsOf(const SDBPredicate& predicate) const {
    if (auto compound = predicate.asCompound()) {
        for (const auto& sub : compound->subpredicates()) {
            if (!declaresKeyPathsOf(*sub)) return false;
        }
        return true;
    }
    const auto* comparison = predicate.asComparison();
    if (!comparison) return true;
    for (const auto& side : {comparison->leftExpression(), comparison->rightExpression()}) {
        if (side->expressionType() != SDBExpressionType::KeyPath) continue;
        std::string_view key = firstKey(side->keyPath());
        // Only the first component is checked: for "items.itemID" the class must declare "items",
        // while "itemID" belongs to whatever "items" holds. Names starting with "@" and "self" are
        // not properties and pass.
        if (key.starts_with('@') || key == "self" || requestClass_->property(key)) continue;
        plat::logf("fetch request for class %@: unknown key %@ in predicate %@", requestClass_->name(),
                   std::string(key), predicate.predicateFormat());
        return false;
    }
    return true;
}

// The flag silences the log line and nothing else; the evaluation runs the same way with or
// without it.
void SDBFetchRequest::warnOfEvaluationInMemory(const SDBPredicate& predicate) const {
    if (!allowsSlowPredicateEvaluation_) {
        plat::logf("warning: you are not using custom predicate evaluation - this might be slow for predicate %@",
                   predicate.predicateFormat());
    }
}

ProxyList SDBFetchRequest::evaluateInMemory(const SDBPredicate& predicate) {
    warnOfEvaluationInMemory(predicate);
    // An empty StoredComparison means the stored bytes cannot answer this predicate, and the scan
    // over loaded objects below takes over.
    if (const StoredComparison stored = storedComparisonFor(predicate); stored.comparison) {
        return evaluateOnStoredValues(stored);
    }
    ProxyList result;
    for (auto& proxy : fetchObjects()) {
        if (evaluatesTrue(predicate, *proxy)) result.push_back(std::move(proxy));
    }
    return result;
}

bool SDBFetchRequest::evaluatesTrue(const SDBPredicate& predicate, SDBProxy& proxy) {
    // A record that cannot be loaded matches nothing.
    if (!proxy.targetObject()) return false;
    // The predicate reads its key paths through the proxy itself. shared_from_this needs a proxy
    // that a shared_ptr already owns, so do not pass one created on the stack.
    const bool matches =
        predicate.evaluateWithObject(plat::Value(proxy.shared_from_this()));
    // Released after each evaluation, so a scan over a large class need not keep the target of
    // every record it has visited. The result is taken first because evaluating reads through the
    // target.
    proxy.releaseTarget();
    return matches;
}

// ---------------------------------------------------------------------------------------------------- stored values
//
// A comparison of one stored text or number property with a constant is answered from each record's stored bytes,
// without loading records that do not match: the value is read in place and converted as decoding and the
// property's getter would convert it (a settable property's getter answers what its setter was given; derived
// values are read-only properties). A record whose value cannot be read so (absent, of another kind, set twice),
// that is alive in memory or has a write pending, and every record that matches, is loaded and asked as before,
// so bytes that decoding refuses never match.

SDBFetchRequest::StoredComparison SDBFetchRequest::storedComparisonFor(const SDBPredicate& predicate) const {
    // Accepts just the shape "property, operator, constant" in a FlexBuffers database. Anything
    // else returns an empty StoredComparison, which sends the caller to the slower route with the
    // same meaning.
    const SDBComparisonPredicate* comparison = predicate.asComparison();
    if (!comparison || !context_->databaseUsesFlexBuffersEncoding() ||
        comparison->leftExpression()->expressionType() != SDBExpressionType::KeyPath ||
        comparison->rightExpression()->expressionType() != SDBExpressionType::ConstantValue) {
        return {};
    }
    const std::string& key = comparison->leftExpression()->keyPath();
    // The scan reads one named entry of each record, so dotted paths, "@" operators and "self"
    // cannot be answered by it.
    if (key.empty() || key.find('.') != std::string::npos || key.starts_with('@') || key == "self") return {};
    const sdb::ClassProperty* property = requestClass_->property(key);
    // A property that is not persisted has no stored entry to read, and a read-only one may be
    // derived by its getter, so the bytes need not tell what the getter would answer.
    if (!property || !property->persisted || property->info->isReadOnly()) return {};
    const sdb::PropertyInfo& info = *property->info;
    const bool text = info.kind == sdb::ValueKind::String && info.setText;
    // The conversion of 0 is a probe: its result is thrown away, and only whether the type code is
    // handled counts.
    const bool number = info.kind == sdb::ValueKind::Number && info.setNumber && storedNumberAsProperty(plat::Number::fromInt64(0), info.typeCode);
    if (!text && !number) return {};
    // Both pointers are borrowed, the comparison from the predicate and the property from the
    // class information, so the result must not be used after the predicate is gone.
    return {comparison, &info};
}

// Passes the number through the property's own C++ type and back, so the comparison sees what an
// object would return. A stored 0.1 read for an 'f' property is compared as the nearest float, not
// as the double. An unlisted type code gives nothing, which callers take as "not answerable from
// bytes".
std::optional<plat::Value> SDBFetchRequest::storedNumberAsProperty(const plat::Number& stored, char typeCode) {
    // What the property's typed setter keeps of the number, as its getter gives it back.
    switch (typeCode) {
        case 'B': return sdb::toValue(sdb::fromNumber<bool>(stored));
        case 'c': return sdb::toValue(sdb::fromNumber<int8_t>(stored));
        case 's': return sdb::toValue(sdb::fromNumber<int16_t>(stored));
        case 'i': return sdb::toValue(sdb::fromNumber<int32_t>(stored));
        case 'q': return sdb::toValue(sdb::fromNumber<int64_t>(stored));
        case 'C': return sdb::toValue(sdb::fromNumber<uint8_t>(stored));
        case 'S': return sdb::toValue(sdb::fromNumber<uint16_t>(stored));
        case 'I': return sdb::toValue(sdb::fromNumber<uint32_t>(stored));
        case 'Q': return sdb::toValue(sdb::fromNumber<uint64_t>(stored));
        case 'f': return sdb::toValue(sdb::fromNumber<float>(stored));
        case 'd': return sdb::toValue(sdb::fromNumber<double>(stored));
        default: return std::nullopt;
    }
}

// Gives three answers, not two: Unknown means the bytes cannot settle the question and the record
// has to be loaded. It must not be treated as a mismatch, or records would go missing from the
// result.
SDBFetchRequest::StoredAnswer SDBFetchRequest::storedAnswer(const StoredComparison& stored, std::string_view bytes,
                                                            size_t* position) {
    using Kind = SDBFlexBuffersEncoder::StoredEntry::Kind;
    const SDBFlexBuffersEncoder::StoredEntry entry = SDBFlexBuffersEncoder::storedEntry(
        stored.property->name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), position);
    bool matches = false;
    // The stored kind has to agree with the property's kind; a number stored under a text property
    // falls through to Unknown.
    if (entry.kind == Kind::Text && stored.property->kind == sdb::ValueKind::String) {
        matches = stored.comparison->evaluateWithLeftText(entry.text);
    } else if ((entry.kind == Kind::Integer || entry.kind == Kind::Real) &&
               stored.property->kind == sdb::ValueKind::Number) {
        // Integers stay 64-bit integers here, because a double cannot hold each of them:
        // 9007199254740993 would become 9007199254740992 and could match the wrong constant.
        const plat::Number number =
            entry.kind == Kind::Integer ? plat::Number::fromInt64(entry.integer) : plat::Number::fromDouble(entry.real);
        std::optional<plat::Value> value = storedNumberAsProperty(number, stored.property->typeCode);
        if (!value) return StoredAnswer::Unknown;
        matches = stored.comparison->evaluateWithLeftValue(*value);
    } else {
        return StoredAnswer::Unknown;
    }
    return matches ? StoredAnswer::Matches : StoredAnswer::DoesNotMatch;
}

// Reports the storage key of each matching record, in the order of the enumeration. Callers decide
// what to build from the key, so fetching UUIDs and fetching proxies share this one scan.
void SDBFetchRequest::forEachStoredMatch(const StoredComparison& stored,
                                         const std::function<void(std::string_view storageKey)>& matched) {
    // Both variables live outside the callback: the buffer's capacity is reused from record to
    // record, and what storedEntry leaves in `position` is passed to it again for the next record.
    plat::Data data;
    size_t position = 0;
    context_->enumerateStoredRecordsOfClass(*requestClass_, [&](std::string_view key, const std::string_view* bytes) {
        // A null pointer means there are no bytes to judge by, so the record is asked through a
        // proxy like in the in-memory scan.
        if (!bytes) {
            std::shared_ptr<SDBProxy> proxy = SDBProxy::create(context_, key, requestClass_);
            if (evaluatesTrue(*stored.comparison, *proxy)) matched(key);
            return;
        }
        // Only a certain mismatch is skipped. Matches and Unknown both go on to loading, so the
        // decoded record has the last word.
        if (storedAnswer(stored, *bytes, &position) == StoredAnswer::DoesNotMatch) return;
        // Loaded from the bytes at hand and let go again. The key path names one property of the record, so the
        // record's own valueForKey answers what the key path would.
        const auto* first = reinterpret_cast<const uint8_t*>(bytes->data());
        data.assign(first, first + bytes->size());
        const std::shared_ptr<SDBObject> record = context_->objectForStorageKey(key, &data);
        // A record that does not load is no match, the same rule as in evaluatesTrue.
        if (record && stored.comparison->evaluateWithLeftValue(record->valueForKey(stored.property->name))) {
            matched(key);
        }
    });
}

ProxyList SDBFetchRequest::evaluateOnStoredValues(const StoredComparison& stored) {
    ProxyList result;
    forEachStoredMatch(stored,
                       [&](std::string_view key) { result.push_back(SDBProxy::create(context_, key, requestClass_)); });
    return result;
}

// Decides whether a comparison can be answered without visiting every record. The property must
// stand on the left: "age > 5" on an indexed age qualifies, while "5 < age" is evaluated in
// memory. Callers rely on this check before they read keyPath and constantValue from the two
// sides.
bool SDBFetchRequest::canUseCustomEvaluationForPredicate(const SDBPredicate& predicate) const {
    const auto* comparison = predicate.asComparison();
    if (!comparison || !isSDBObjectSubclass(requestClass_)) return false;
    if (comparison->leftExpression()->expressionType() != SDBExpressionType::KeyPath ||
        comparison->rightExpression()->expressionType() != SDBExpressionType::ConstantValue) {
        return false;
    }
    const std::string& key = comparison->leftExpression()->keyPath();
    const SDBPredicateOperatorType type = comparison->predicateOperatorType();
    // Property and operator must fit together. Contains on a property that is indexed but not
    // searchable fails here and on the next line, and so is evaluated in memory.
    if (requestClass_->propertyNamesToIndex().contains(key) && isIndexOperator(type)) return true;
    return requestClass_->propertyNamesForFulltextSearch().contains(key) && isFullTextOperator(type);
}

// ---------------------------------------------------------------------------------------------------- one comparison

ProxyList SDBFetchRequest::matchingObjectsWithIndexedProperty(std::string_view propertyName,
                                                              SDBPredicateOperatorType type,
                                                              const plat::Value& constantValue) {
    if (propertyName.empty()) qf::raiseInconsistency("Invalid parameter not satisfying: inProperty");
    QF_ASSERT_MSG(requestClass_ != nullptr, "no request class set");
    if (isFullTextOperator(type)) return fullTextMatches(propertyName, type, constantValue);
    SDBContext::IndexKeyRecords records(*context_);
    // A copy, since a "not equal" comparison overrides the setting for this one lookup and the
    // request must keep its own.
    bool allowDeadProxies = allowDeadProxies_;
    if (addIndexedMatches(propertyName, type, constantValue, records, &allowDeadProxies)) {
        return records.takeProxies(allowDeadProxies);
    }
    // Not equal to a value: the class's records less those `records` holds, the ones of exactly that value.
    const ProxyList equal = records.takeProxies(false);
    // `equal` has to outlive this set, whose views point into its proxies.
    auto excluded = storageKeysOf(equal);
    ProxyList result;
    for (auto& p : fetchObjects()) {
        if (!excluded.contains(p->storageKey())) result.push_back(std::move(p));
    }
    return result;
}

// Fills `records` from index keys. True means they are the answer; false means they are the
// records to leave out, and the caller must subtract them from the whole class. Using them
// directly after false would return the opposite of what was asked.
bool SDBFetchRequest::addIndexedMatches(std::string_view propertyName, SDBPredicateOperatorType type,
                                        const plat::Value& constantValue, SDBContext::IndexKeyRecords& records,
                                        bool* allowDeadProxies) {
    SDBContext& context = *context_;
    const std::string prefix = SDBContext::indexKeyPrefixForClass(*requestClass_, propertyName);
    // Builds the key at which a scan for a value starts, with an empty UUID because no particular
    // record is meant. Nil and null give no key, and each case below decides what that means.
    auto startKey = [&](const plat::Value& v) -> std::optional<std::string> {
        if (v.isNilOrNull()) return std::nullopt;
        return SDBContext::indexKeyForClass(*requestClass_, propertyName, v, "");
    };
    auto addEach = [&](const std::vector<std::string>& keys) {
        for (const std::string& key : keys) records.add(key);
    };
    // Every key of exactly the constant's value (not of a text that merely continues it, A/B when asking for A).
    auto addEqual = [&](const std::string& start) {
        for (const std::string& key : context.indexKeysGreaterThan(start, start, true)) {
            if (SDBContext::indexKeyMatchesStart(key, start)) records.add(key);
        }
    };

    switch (type) {
        case SDBPredicateOperatorType::LessThan:
        case SDBPredicateOperatorType::LessThanOrEqualTo:
        case SDBPredicateOperatorType::GreaterThan:
        case SDBPredicateOperatorType::GreaterThanOrEqualTo: {
            auto start = startKey(constantValue);
            // Nothing is ordered before or after nil, so the answer is complete and empty.
            if (!start) return true;
            const bool include = type == SDBPredicateOperatorType::LessThanOrEqualTo ||
                                 type == SDBPredicateOperatorType::GreaterThanOrEqualTo;
            if (type == SDBPredicateOperatorType::GreaterThan ||
                type == SDBPredicateOperatorType::GreaterThanOrEqualTo) {
                context.addIndexKeysGreaterThan(*start, prefix, include, records);
            } else {
                addEach(context.indexKeysLessThan(*start, prefix, include));
            }
            return true;
        }
        case SDBPredicateOperatorType::EqualTo: {
            if (auto start = startKey(constantValue)) addEqual(*start);
            return true;
        }
        case SDBPredicateOperatorType::Between: {
            // A constant that is not an array, or an empty one, leaves no range to search and
            // finds nothing.
            const plat::Array* bounds = constantValue.array();
            if (!bounds || bounds->empty()) return true;
            // The range runs from the first element to the last: {10, 20} gives 10 and 20, a
            // single element serves as both bounds, and elements in between are ignored. If either
            // bound is nil, nothing is added.
            auto low = startKey(bounds->front());
            auto high = startKey(bounds->back());
            if (low && high) context.addIndexKeysBetweenStartKey(*low, *high, records);
            return true;
        }
        case SDBPredicateOperatorType::NotEqualTo: {
            // Not equal to nil: every record with a value, none missing on disk.
            *allowDeadProxies = false;
            auto start = startKey(constantValue);
            if (!start) {
                // The prefix covers all index keys of this property, whatever their value.
                addEach(context.allKeysWithPrefix(prefix));
                return true;
            }
            // Collects the equal records and returns false, so the caller subtracts them from the
            // class. That way records without an index key for this property also count as not
            // equal.
            addEqual(*start);
            return false;
        }
        default:
            return true;
    }
}

// Answers a single unsorted comparison with UUIDs alone, without building a proxy for each result.
// An empty list is a real answer, meaning no record matches; nullopt means this shortcut does not
// apply and the request has to be run through fetchedObjects instead.
std::optional<sdb::UUIDList> SDBFetchRequest::fetchedUUIDs() {
    QF_ASSERT_MSG(requestClass_ != nullptr, "no request class set");
    QF_PARAM_ASSERT(context_ != nullptr);
    const SDBComparisonPredicate* comparison = predicate_ ? predicate_->asComparison() : nullptr;
    if (!comparison || sortDescriptor_) return std::nullopt;
    // The same answer fetchObjectsMatchingPredicate gives for an unknown key: no records.
    if (!declaresKeyPathsOf(*predicate_)) return sdb::UUIDList();
    if (canUseCustomEvaluationForPredicate(*predicate_)) {
        const SDBPredicateOperatorType type = comparison->predicateOperatorType();
        // The full-text search delivers proxies and may need their values checked, so there is
        // nothing to gain here.
        if (isFullTextOperator(type)) return std::nullopt;
        SDBContext::IndexKeyRecords records(*context_);
        bool allowDeadProxies = allowDeadProxies_;
        if (!addIndexedMatches(comparison->leftExpression()->keyPath(), type,
                               comparison->rightExpression()->constantValue(), records, &allowDeadProxies)) {
            // The collected records are the ones to exclude, so they cannot be returned as the
            // result.
            return std::nullopt;
        }
        return records.takeUUIDs(allowDeadProxies);
    }
    const StoredComparison stored = storedComparisonFor(*predicate_);
    if (!stored.comparison) return std::nullopt;
    // This path does not pass through evaluateInMemory, so it issues the warning itself. It does
    // so after the shortcut is known to apply; otherwise a following fetchedObjects would log it a
    // second time.
    warnOfEvaluationInMemory(*predicate_);
    sdb::UUIDList uuids;
    forEachStoredMatch(stored, [&](std::string_view key) { uuids.push_back(SDBContext::uuidViewOfStorageKey(key)); });
    return uuids;
}

ProxyList SDBFetchRequest::fullTextMatches(std::string_view propertyName, SDBPredicateOperatorType type,
                                           const plat::Value& constantValue) {
    // The context's full-text search answers these; without an indexer, or for a property without full text,
    // nothing is found.
    if (!context_->fullTextIndexer() ||
        !requestClass_->propertyNamesForFulltextSearch().contains(std::string(propertyName)) ||
        !constantValue.isString()) {
        return {};
    }
    const std::string& text = *constantValue.string();
    const int64_t searchType = type == SDBPredicateOperatorType::BeginsWith ? 1
                               : type == SDBPredicateOperatorType::EndsWith ? 2
                                                                            : 0;
    ProxyList found = context_->searchForString(text, requestClass_, propertyName, searchType, requireExactMatch_);
    // For Contains the hits of the search stand as they are, and with exact matching the search
    // has already been told to be strict.
    if (searchType == 0 || requireExactMatch_) return found;
    // Word matches are only candidates for a prefix or suffix of the whole value.
    std::erase_if(found, [&](const std::shared_ptr<SDBProxy>& p) {
        // The value is read through the proxy, so this filter reads each candidate's record. A
        // candidate without a text value is dropped.
        const plat::Value value = p->valueForKey(propertyName);
        if (!value.isString()) return true;
        // Searching for the prefix "ber" can find "Big berry" through its second word, but the
        // whole value does not start with it and is removed. The comparison is byte by byte and
        // therefore case-sensitive.
        return searchType == 1 ? !value.string()->starts_with(text) : !value.string()->ends_with(text);
    });
    return found;
}

// ---------------------------------------------------------------------------------------------------- sorting

ProxyList SDBFetchRequest::sortedObjectsFromObjects(const ProxyList& objects) const {
    // Without a descriptor or a key there is nothing to rank by, and the order stays as it came.
    if (!sortDescriptor_ || sortDescriptor_->key().empty()) return objects;
    return sortedObjectsFromObjects(objects, *context_, *requestClass_, *sortDescriptor_);
}

// Pairs each UUID with the value text cut from its index key, so values can be compared without
// loading any record. The order of the keys is kept, which the stable sort of the caller builds
// on.
std::vector<plat::Dictionary> SDBFetchRequest::uuidValueMappingForIndexKeys(const std::vector<std::string>& keys) {
    std::vector<plat::Dictionary> mapping;
    mapping.reserve(keys.size());
    for (const std::string& key : keys) {
        mapping.push_back({{"uuid", plat::Value(std::string(uuidOfIndexKey(key)))},
                           {"value", plat::Value(SDBContext::valueFromIndexKey(key))}});
    }
    return mapping;
}

// Returns the UUIDs in ascending value order, or nullopt when the descriptor cannot compare the
// values. Direction is left out on purpose: sortedObjectsFromObjects applies it when it assigns
// ranks, and applying it here too would reverse the order twice.
std::optional<std::vector<std::string>> SDBFetchRequest::sortedIndexKeysForIndexKeys(
    const std::vector<std::string>& indexKeys, const SDBSortDescriptor& descriptor) {
    std::vector<std::string> uuids;
    uuids.reserve(indexKeys.size());
    if (!descriptor.comparator() && descriptor.selector() == "compare:") {
        // The store's key order already is the value order: numeric for numbers, chronological for dates.
        for (const std::string& key : indexKeys) uuids.emplace_back(uuidOfIndexKey(key));
        return uuids;
    }
    // The values at hand are texts from the keys, so without a comparator block the selector has
    // to be one that strings answer.
    if (!descriptor.comparator() && !SDBSortDescriptor::stringsAnswerSelector(descriptor.selector())) {
        plat::logf("Could not compare values in index for sort descriptor %@", descriptor.description());
        return std::nullopt;
    }
    std::vector<plat::Dictionary> mapping = uuidValueMappingForIndexKeys(indexKeys);
    // compareValues applies the selector or the block to the value texts, never to the direction.
    std::stable_sort(mapping.begin(), mapping.end(), [&](const plat::Dictionary& a, const plat::Dictionary& b) {
        // Equal values keep their key order because the sort is stable.
        return descriptor.compareValues(a.at("value"), b.at("value")) < 0;
    });
    for (const auto& entry : mapping) uuids.push_back(entry.at("uuid").stringValue());
    return uuids;
}

ProxyList SDBFetchRequest::sortedObjectsFromObjects(const ProxyList& objects, SDBContext& context,
                                                    const sdb::ClassInfo& classInfo,
                                                    const SDBSortDescriptor& descriptor) {
    if (objects.empty()) return objects;
    // Reads the index of the whole class, not just of the given objects, so the cost grows with
    // the class even for a short list.
    std::vector<std::string> keys =
        context.allKeysWithPrefix(SDBContext::indexKeyPrefixForClass(classInfo, descriptor.key()));
    std::optional<std::vector<std::string>> uuids = sortedIndexKeysForIndexKeys(keys, descriptor);
    // With 3 keys for 5 objects at least two would have no place, so the list is returned in its
    // original order. Having enough keys does not prove that each object has one, which is why a
    // missing place is handled again below.
    if (!uuids || uuids->size() < objects.size()) {
        plat::systemLog("Too few index keys to sort all objects");
        return objects;
    }
    // The map's keys are views into `uuids`, which must not change while the map is in use.
    std::unordered_map<std::string_view, size_t> position;
    position.reserve(uuids->size());
    // If a UUID occurs twice, emplace keeps its first place.
    for (size_t i = 0; i < uuids->size(); ++i) position.emplace((*uuids)[i], i);

    // Each object gets one rank, so the comparison is a strict weak order in either direction: listed records by
    // their place (reversed when descending), records missing from the index after all of them.
    const size_t missing = uuids->size();
    std::vector<std::pair<size_t, size_t>> ranked;  // (rank, index into objects)
    ranked.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const std::string uuid = objects[i]->uuid();
        auto it = position.find(uuid);
        size_t rank = missing;
        if (it == position.end()) {
            plat::systemLog("Could not get sort index");
        } else {
            // With 4 listed UUIDs, place 0 becomes rank 3 and place 3 becomes rank 0 when
            // descending. Listed ranks thus stay within 0 to 3, below the rank 4 of a missing
            // record.
            rank = descriptor.ascending() ? it->second : missing - 1 - it->second;
        }
        ranked.emplace_back(rank, i);
    }
    // Records missing from the index share one rank, and the stable sort leaves them in the order
    // they came in.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ProxyList sorted;
    sorted.reserve(objects.size());
    for (const auto& [rank, index] : ranked) sorted.push_back(objects[index]);
    return sorted;
}

// ---------------------------------------------------------------------------------------------------- compounds

ProxyList SDBFetchRequest::fetchedObjectsForRequest(SDBFetchRequest& request,
                                                    const std::vector<SDBPredicatePtr>& predicates,
                                                    const SDBSortDescriptorPtr& descriptor) {
    // Runs the predicates one after another on the same request and keeps the records found by all
    // of them, in the order of the first result. An empty predicate list gives an empty result,
    // not the whole class.
    ProxyList result;
    bool first = true;
    for (const auto& predicate : predicates) {
        // Changes the caller's request: the last predicate that was run stays set after the
        // return.
        request.setPredicate(predicate);
        ProxyList part = request.fetchedObjects();
        // One empty part empties the intersection, so the remaining predicates are not run.
        if (part.empty()) return {};
        if (first) {
            result = std::move(part);
            first = false;
        } else {
            auto keep = storageKeysOf(part);
            std::erase_if(result, [&](const auto& p) { return !keep.contains(p->storageKey()); });
            if (result.empty()) return {};
        }
    }
    if (descriptor && !result.empty()) {
        // Set only after the intersection, so this descriptor sorts the final list once and not
        // each part. It also stays on the request afterwards.
        request.setSortDescriptor(descriptor);
        result = request.sortedObjectsFromObjects(result);
    }
    return result;
}
