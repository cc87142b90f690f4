// The legacy data manager's fetches of items, messages, products and option rows, with their caches.
#include "LK6_Sources/LKAuctionDataManager.h"

#include <cstdlib>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKProxyObject.h"
#include "platform/SystemLog.h"

using namespace plat;
using Op = cd::FetchCondition::Op;
using RowPtr = LKAuctionDataManager::ObjectPtr;

namespace {

// Finds rows of the old store and remembers answers so that repeated lookups can skip the fetch.
// Fetches run through executeFetchRequest, which falls back to the manager's own context and posts
// store errors; many callers then treat a failed fetch as an empty result. The item caches hold
// object IDs that resolve() turns back into rows, so a vanished row is noticed, whereas the option
// caches hold the rows themselves. Auction lookups by eBay ID never fetch: they depend on
// itemIDCache_, which populateItemIDToMangagedObjectIDCache fills.
constexpr int64_t kFirstAuctionState = 10;
constexpr int64_t kFirstNonItemState = 30;

// The in-memory twin of itemIsAuctionPredicate; both must use the same bounds, or the ID cache and
// the fetches would disagree about a row. State 9 is a template, 10 and 29 are auctions, and 30 is
// neither.
bool isAuction(const cd::ManagedObject& item) {
    int64_t state = item.valueForKey("itemState").int64Value();
    return state >= kFirstAuctionState && state < kFirstNonItemState;
}

}  // namespace

// An empty list means that nothing matched; nullopt means that the fetch failed or there was no
// context. Only a failed fetch posts an error, a missing context is silent.
std::optional<LKAuctionDataManager::Objects> LKAuctionDataManager::executeFetchRequest(
    const cd::FetchRequest& request, std::shared_ptr<cd::ManagedObjectContext> context) {
    if (!context) context = managedObjectContext();
    if (!context) return std::nullopt;
    QFError error;
    auto rows = context->executeFetchRequest(request, &error);
    if (!rows) postErrorOccurredNotificationForError(error);
    return rows;
}

// There is no lower bound, so state 0 counts as a template too. No state can satisfy both this
// condition and the auction one.
LKAuctionDataManager::Conditions LKAuctionDataManager::itemIsTemplatePredicate() {
    return {{"itemState", Op::Less, Value(kFirstAuctionState)}};
}

LKAuctionDataManager::Conditions LKAuctionDataManager::itemIsAuctionPredicate() {
    return {{"itemState", Op::GreaterOrEqual, Value(kFirstAuctionState)},
            {"itemState", Op::Less, Value(kFirstNonItemState)}};
}

std::optional<LKAuctionDataManager::Objects> LKAuctionDataManager::fetchItemsWithPredicate(const Conditions& predicate,
                                                                                          uint64_t fetchLimit) {
    cd::FetchRequest request("EbayItem");
    request.conditions = predicate;
    request.fetchLimit = fetchLimit;
    return executeFetchRequest(request);
}

std::optional<LKAuctionDataManager::Objects> LKAuctionDataManager::templatesWithDescriptionContainingString(
    const std::string& text) {
    Conditions c = itemIsTemplatePredicate();
    c.insert(c.begin(), {"itemLoad.itemDescriptionAsString", Op::Contains, Value(text)});
    return fetchItemsWithPredicate(c);
}

void LKAuctionDataManager::populateItemIDToMangagedObjectIDCache() {
    // Every item of the store passes through here: only the two values the cache needs are read with the rows, so
    // that a large store is not held in memory whole while the cache is built.
    auto items = executeFetchRequest(cd::FetchRequest("EbayItem").fetching({"itemID", "itemState"}));
    logf("starting building itemNumberToManagedObjectIDCache");
    for (const auto& item : items.value_or(Objects{})) {
        Value itemID = item->valueForKey("itemID");
        // Templates and rows without a string ID stay out, so a lookup in this cache can lead only
        // to rows that were auctions when it was filled.
        if (!isAuction(*item) || !itemID.isString()) continue;
        // When two auctions share an eBay ID, the one fetched later wins. The map is not cleared
        // first, so a second run overwrites entries but does not remove old ones.
        if (itemIDCache_.count(*itemID.string())) logf("replacing item for eBay ID: %@", itemID);
        itemIDCache_[*itemID.string()] = item->objectID();
    }
    logf("done building itemNumberToManagedObjectIDCache");
}

// A closed store and a missing row both give nullptr; only the error tells them apart. Callers
// that do not need the reason pass nullptr for it.
RowPtr LKAuctionDataManager::resolve(const cd::ObjectID& id, QFError* error) {
    auto context = managedObjectContext();
    if (!context) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 133000, "The old store is not open."));
        return nullptr;
    }
    return context->existingObjectWithID(id, error);
}

RowPtr LKAuctionDataManager::auctionWithEbayItemID(const std::optional<std::string>& itemID) {
    if (!itemID) return nullptr;
    auto it = itemIDCache_.find(*itemID);
    if (it == itemIDCache_.end()) return nullptr;
    QFError error;
    if (auto o = resolve(it->second, &error)) return o;
    logf("Found inexisting managed object ID for auction with ID %@: %@", *itemID, error);
    // After this the ID counts as unknown, and later calls return nullptr at once until the cache
    // is given a new entry. The error is logged before the erase because the iterator is invalid
    // afterwards.
    itemIDCache_.erase(it);
    return nullptr;
}

RowPtr LKAuctionDataManager::auctionObjectWithEbayItemID(const std::optional<std::string>& itemID,
                                                          const std::vector<std::string>&) {
    return auctionWithEbayItemID(itemID);
}

LKAuctionDataManager::Conditions LKAuctionDataManager::templatesUsedToStartAuctionWithEBayIDPredicate(
    const std::string& ebayID) {
    Conditions c = itemIsTemplatePredicate();
    c.push_back({"startedAuctionItemIDRefs.itemID", Op::Equal, Value(ebayID)});
    return c;
}

int64_t LKAuctionDataManager::stateOfLastStartedAuctionFromItem(const ObjectPtr& row) {
    auto item = std::dynamic_pointer_cast<LKEbayItem>(row);
    if (!item) return 0;
    // -1 marks a state not yet worked out, while 0 is a real cached answer when no started auction
    // is found. The last ID in the list is taken as the latest auction, and its state is updated
    // before it is read. Later calls repeat the cached number, even if the auction has since
    // changed, until the item's cache is set back to -1.
    if (item->cachedLastAuctionState() == -1) {
        auto ids = item->startedAuctionItemIDs();
        auto auction = ids && !ids->empty() ? std::dynamic_pointer_cast<LKEbayItem>(auctionWithEbayItemID(ids->back()))
                                            : nullptr;
        if (auction) auction->updateItemState();
        item->setCachedLastAuctionState(auction ? auction->itemState() : 0);
    }
    return item->cachedLastAuctionState();
}

RowPtr LKAuctionDataManager::objectForManagedObjectIDURIRepresentation(const std::string& uri) {
    // "x-coredata://<root entity>/p<primary key>", the form the IDs give themselves.
    constexpr std::string_view scheme = "x-coredata://";
    std::string why;
    RowPtr object;
    const size_t slash = uri.rfind('/');
    auto model = managedObjectModel();
    const cd::EntityDescription* entity =
        uri.starts_with(scheme) && slash != std::string::npos && slash > scheme.size() && model
            ? model->entityNamed(std::string_view(uri).substr(scheme.size(), slash - scheme.size()))
            : nullptr;
    char* end = nullptr;
    // At least one character must follow the "p". When this test fails, end stays null, which the
    // check below relies on to reject the URI.
    const long long pk = slash != std::string::npos && uri.size() > slash + 2 && uri[slash + 1] == 'p'
                             ? std::strtoll(uri.c_str() + slash + 2, &end, 10)
                             : 0;
    // Checking where parsing stopped rejects trailing text: "p42" gives 42, but "p42x" fails. Zero
    // and negative keys fail as well.
    if (!entity || pk <= 0 || !end || *end != '\0') {
        why = "no managed object ID of this store";
    } else {
        cd::ObjectID id;
        // The ID is built with the root entity, so a URI that names a subentity leads to the same
        // ID as one that names its root.
        id.rootEntity = entity->root();
        id.primaryKey = pk;
        object = objectForManagedObjectID(id);
        if (!object) why = "no such object";
    }
    if (!object) logf("Error while accessing item for managed object id %@: %@", uri, why);
    return object;
}

LKAuctionDataManager::Objects LKAuctionDataManager::templatesUsedToStartAuctionWithEBayID(const std::string& auctionID) {
    auto found = fetchItemsWithPredicate(templatesUsedToStartAuctionWithEBayIDPredicate(auctionID)).value_or(Objects{});
    // Several templates are only reported; the caller still gets them all.
    // templateUsedToStartAuctionWithEBayID settles for one.
    if (found.size() >= 2) {
        logf("WARNING: database contains auction with %lu starting templates for auction %@",
             static_cast<unsigned long>(found.size()), auctionID);
    }
    return found;
}

RowPtr LKAuctionDataManager::templateUsedToStartAuctionWithEBayID(const std::optional<std::string>& inAuctionID) {
    QF_PARAM_ASSERT(inAuctionID);
    // An entry has three forms: absent means not looked up yet, nullopt means looked up without a
    // result, and an ID leads to the template. A remembered miss is answered without a new fetch.
    // An ID that no longer resolves falls through to the fetch, whose outcome replaces the entry.
    auto it = startingTemplateCache_.find(*inAuctionID);
    if (it != startingTemplateCache_.end()) {
        if (!it->second) return nullptr;
        if (auto o = resolve(*it->second, nullptr)) return o;
    }
    Conditions c = itemIsTemplatePredicate();
    c.push_back({"startedAuctionItemIDRefs.itemID", Op::Equal, Value(*inAuctionID)});
    auto found = fetchItemsWithPredicate(c, 1).value_or(Objects{});
    if (found.empty()) {
        startingTemplateCache_[*inAuctionID] = std::nullopt;
        return nullptr;
    }
    startingTemplateCache_[*inAuctionID] = found.front()->objectID();
    return found.front();
}

RowPtr LKAuctionDataManager::itemWithUniqueID(const std::optional<std::string>& uniqueID) {
    if (!uniqueID) return nullptr;
    if (auto it = uniqueIDCache_.find(*uniqueID); it != uniqueIDCache_.end()) {
        QFError error;
        if (auto o = resolve(it->second, &error)) return o;
        logf("Found inexisting managed object ID for template with UUID %@: %@", *uniqueID, error);
        // A stale entry is dropped and the lookup goes on to the store, unlike in
        // auctionWithEbayItemID, which gives up there.
        uniqueIDCache_.erase(it);
    }
    auto found = fetchItemsWithPredicate({{"uniqueID", Op::Equal, Value(*uniqueID)}}, 1).value_or(Objects{});
    // A miss is not remembered, so an item added later is found by the next call.
    if (found.empty()) return nullptr;
    // A temporary ID is replaced by a permanent one when the row is saved, so a cached temporary
    // ID would stop matching its row.
    if (!found.front()->objectID().isTemporary()) uniqueIDCache_[*uniqueID] = found.front()->objectID();
    return found.front();
}

RowPtr LKAuctionDataManager::objectForManagedObjectID(const std::optional<cd::ObjectID>& objectID) {
    return objectID ? resolve(*objectID, nullptr) : nullptr;
}

Value LKAuctionDataManager::resolvePossibleProxyItem(const Value& itemOrProxy) {
    if (auto proxy = itemOrProxy.objectAs<LKEbayItemProxy>()) return Value(proxy->proxiedObject);
    return itemOrProxy;
}

// Finds the row for an option ID or creates it, so with a context at hand a caller need not insert
// one itself. The first request for an unknown ID inserts a row, and the next one in the manager's
// own context gets that same row from the cache.
RowPtr LKAuctionDataManager::optionObject(const char* entity, std::unordered_map<std::string, ObjectPtr>& cache,
                                            const std::optional<std::string>& optionID,
                                            std::shared_ptr<cd::ManagedObjectContext> context) {
    if (!optionID) return nullptr;
    auto own = managedObjectContext();
    if (!context) context = own;
    if (!context) return nullptr;
    // Managed objects belong to the context they came from, so the cache is read and filled only
    // for the manager's own context. Requests for another context always fetch.
    const bool isOwn = context == own;
    if (isOwn) {
        if (auto it = cache.find(*optionID); it != cache.end()) return it->second;
    }
    auto found = executeFetchRequest(cd::FetchRequest(entity).where("optionID", Op::Equal, Value(*optionID)), context)
                     .value_or(Objects{});
    ObjectPtr row;
    if (!found.empty()) {
        row = found.front();
    } else {
        row = context->insertNewObjectForEntityForName(entity);
        row->setValue("optionID", Value(*optionID));
        saveManagedObjectContext();
    }
    if (isOwn) cache[*optionID] = row;  // the row itself: it stays the same object saved or not
    return row;
}

RowPtr LKAuctionDataManager::paymentOptionObjectForOptionID(const std::optional<std::string>& optionID,
                                                              std::shared_ptr<cd::ManagedObjectContext> context) {
    return optionObject("PaymentOption", paymentOptionCache_, optionID, std::move(context));
}

RowPtr LKAuctionDataManager::enhancementObjectForOptionID(const std::optional<std::string>& optionID,
                                                            std::shared_ptr<cd::ManagedObjectContext> context) {
    return optionObject("ListingEnhancement", enhancementCache_, optionID, std::move(context));
}

Value LKAuctionDataManager::dropzoneMarkerImageWithURL(const std::optional<std::string>& url) {
    if (!url) return {};
    auto found = executeFetchRequest(cd::FetchRequest("EbayImage").where("imageURL", Op::Equal, Value(*url)).limit(1))
                     .value_or(Objects{});
    // A stored image is preferred, so a URL already in the store does not get a new image object.
    // A failed fetch is treated like a miss.
    if (!found.empty()) return Value(found.front());
    return Value(LKEbayImage::imageWithImageURL(*url));
}

// Unlike the option lookups, a miss creates nothing and gives nullptr.
RowPtr LKAuctionDataManager::cachedImageForURL(const std::optional<std::string>& url,
                                                  std::shared_ptr<cd::ManagedObjectContext> context) {
    if (!url) return nullptr;
    auto found = executeFetchRequest(cd::FetchRequest("CachedImage").where("url", Op::Equal, Value(*url)).limit(1),
                                     std::move(context))
                     .value_or(Objects{});
    return found.empty() ? nullptr : found.front();
}

RowPtr LKAuctionDataManager::messageEntryWithMessageID(const std::optional<std::string>& messageID, bool isAlert) {
    if (!messageID) return nullptr;
    cd::FetchRequest request("EbayMessage");
    if (isAlert) {
        request.where("isAlert", Op::Equal, Value(true));
    } else {
        // Rows that never had the flag set count as ordinary messages. The split matters because a
        // message and an alert with the same ID must not be taken for duplicates of each other
        // below.
        request.where("isAlert", Op::IsNilOrZero);
    }
    request.where("ebayMessageID", Op::Equal, Value(*messageID));
    auto found = executeFetchRequest(request).value_or(Objects{});
    if (found.empty()) return nullptr;
    // Surplus duplicates are removed from the end, as far as the store lets us.
    auto context = managedObjectContext();
    // Of three matches, the third and then the second are deleted and the first is returned.
    // Having rows at all proves that the fetch had a context, so the pointer is not checked. The
    // deletions are not saved here.
    while (found.size() > 1) {
        context->deleteObject(found.back());
        found.pop_back();
    }
    return found.front();
}

std::optional<LKAuctionDataManager::Objects> LKAuctionDataManager::messagesAndAlertsForEbayItem(
    const Value& item, const std::optional<std::string>& accountID) {
    cd::FetchRequest request("EbayMessage");
    // Rows without a "deleted" value count as not deleted.
    request.where("deleted", Op::IsNilOrZero);
    Value resolved = resolvePossibleProxyItem(item);
    // A nil item adds no condition, so messages about every item are returned; a missing account
    // ID widens the result in the same way.
    if (!resolved.isNil()) request.where("item", Op::Equal, resolved);
    if (accountID) request.where("accountID", Op::Equal, Value(*accountID));
    request.sortedBy("creationDate");
    return executeFetchRequest(request);
}

std::vector<std::string> LKAuctionDataManager::existingEbayMessageIDs() {
    std::vector<std::string> out;
    auto context = managedObjectContext();
    for (const auto& m : executeFetchRequest(cd::FetchRequest("EbayMessage")).value_or(Objects{})) {
        Value id = m->valueForKey("ebayMessageID");
        // The ID is copied into the list before the row is refreshed, so the result does not
        // depend on the row's loaded values. Rows without a string ID are left out but still
        // refreshed.
        if (id.isString()) out.push_back(*id.string());
        context->refreshObject(m);
    }
    return out;
}

// As a prefix, "AB" also matches "AB-1". The fetch takes one row and names no sort order, so
// callers should not count on which of several matches they get.
RowPtr LKAuctionDataManager::productWithSKU(const std::optional<std::string>& sku, bool skuIsPrefix) {
    if (!sku) return nullptr;
    auto found = executeFetchRequest(
                     cd::FetchRequest("InventoryProduct")
                         .where("sku", skuIsPrefix ? Op::BeginsWith : Op::Equal, Value(*sku))
                         .limit(1))
                     .value_or(Objects{});
    return found.empty() ? nullptr : found.front();
}

std::optional<LKAuctionDataManager::Objects> LKAuctionDataManager::allProductsSortedBy(const std::string& key,
                                                                                      bool ascending) {
    cd::FetchRequest request("InventoryProduct");
    // An empty key leaves the order to the store, and ascending then has no effect.
    if (!key.empty()) request.sortedBy(key, ascending);
    return executeFetchRequest(request);
}
