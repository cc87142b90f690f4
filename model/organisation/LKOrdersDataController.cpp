// The orders section: names, search fields, order and transaction lookups, deleted-order markers.
#include "model/organisation/LKOrdersDataController.h"

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKDataManager.h"
#include "model/organisation/LKDeletedOrder.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace {

// Answers questions about eBay orders by turning them into predicate queries on the record store,
// and supplies the orders section with its titles, default smart groups and search behaviour.
// Lookups by transaction ID go through a cache, which starts empty and is emptied again after an
// order is deleted. Deleted orders are remembered apart from the orders, as marker records;
// deleting an order writes no marker, so a caller that wants the ID remembered must add it as
// well. A search by tracking number is answered by an exact query instead of the full search.
constexpr const char* kTrackingNumberKey = "shipmentTrackingNumber";

}  // namespace

void LKOrdersDataController::initWithDataManager(const std::shared_ptr<LKDataManager>& inDataManager) {
    LKSectionDataController::initWithDataManager(inDataManager);
    // Cached transactions belong to the data manager they were found through, so none may survive
    // a new initialisation.
    eBayOrderTransactionWithIDCache_.clear();
}

std::string LKOrdersDataController::rootGroupTitle() const {
    return plat::uppercaseString(lk::localizedString("Orders"));
}

std::string LKOrdersDataController::trashGroupTitle() const { return lk::localizedString("Deleted Orders"); }

std::shared_ptr<LKEbayOrder> LKOrdersDataController::orderWithUUID(const std::string& uuid) const {
    auto context = databaseContext();
    if (!context || uuid.empty()) return nullptr;
    // The cast turns a found object of another type into null.
    return std::dynamic_pointer_cast<LKEbayOrder>(context->objectWithUUID(uuid, LKEbayOrder::classInfo()));
}

std::shared_ptr<LKEbayOrder> LKOrdersDataController::orderWithID(const std::optional<std::string>& orderID) const {
    auto context = databaseContext();
    if (!orderID || !context) return nullptr;
    return lk::anyLoadedRecord<LKEbayOrder>(context->fetchObjectsOfClass(
        LKEbayOrder::classInfo(), SDBPredicate::predicateWithFormat("orderID == %@", *orderID)));
}

bool LKOrdersDataController::orderWithIDIsDeleted(const std::optional<std::string>& orderID) const {
    auto context = databaseContext();
    if (!orderID || !context) return false;
    // The marker alone decides: whether an order with this ID still exists in the store plays no
    // part.
    return !context
                ->fetchObjectsOfClass(LKDeletedOrder::classInfo(),
                                      SDBPredicate::predicateWithFormat("orderID == %@", *orderID))
                .empty();
}

void LKOrdersDataController::deleteEbayOrderWithOrderID(const std::optional<std::string>& orderID,
                                                        const std::optional<std::string>& accountID) {
    auto order = orderWithID(orderID);
    if (!order) return;
    // An order without an account is refused before the comparison, because a nil account passed
    // by the caller would otherwise equal the order's nil account and let the deletion through.
    if (!order->accountID() || order->accountID() != accountID) return;
    // A missing transaction list, an empty one and a list of one all pass; from two transactions
    // on the order is kept.
    if (order->transactions() && order->transactions()->size() >= 2) return;
    plat::logf("deleting order with order ID: %@", orderID.value_or("(null)"));
    if (Group root = rootGroup()) {
        // The parent is found through the order's own link, while removeChild asserts that the
        // group's list holds the order. The two sides may disagree, so membership is checked
        // first.
        if (Group parent = root->parentGroupForItem(*order); parent && parent->containsChild(*order)) {
            // The order leaves its group, and the group is saved, before the record is deleted, so
            // that the stored list does not name a record that is gone.
            parent->removeChild(order, true);
            parent->save();
        }
    }
    if (auto context = order->context()) context->deleteObjectFromDatabase(*order);
    // The cache is keyed by transaction ID and cannot be searched by order, so all of it is
    // dropped to be rid of entries of the deleted order.
    purgeEbayOrderTransactionWithIDCache();
}

void LKOrdersDataController::addDeletedOrderWithID(const std::optional<std::string>& orderID) {
    // Marking can be repeated: a second call with the same ID finds the first marker and adds
    // nothing.
    if (!orderID || orderWithIDIsDeleted(orderID)) return;
    auto marker = LKDeletedOrder::create(databaseContext());
    // Without a context the check above answers false and create receives a null context, so a
    // missing marker has to be handled here.
    if (!marker) return;
    marker->setOrderID(orderID);
    marker->save();
}

void LKOrdersDataController::forgetAllDeletedOrderIDs() {
    auto context = databaseContext();
    if (!context) return;
    for (const auto& proxy : context->allObjectsOfClass(LKDeletedOrder::classInfo())) {
        // Deletion takes the record itself, so each proxy is resolved first; one that yields no
        // record is passed over.
        if (auto marker = proxy->targetObject()) context->deleteObjectFromDatabase(*marker);
    }
}

std::shared_ptr<LKEbayOrder> LKOrdersDataController::orderForExternalTransactionID(
    const std::string& externalID) const {
    auto context = databaseContext();
    if (externalID.empty() || !context) return nullptr;
    auto orders = lk::loadedRecords<LKEbayOrder>(context->fetchObjectsOfClass(
        LKEbayOrder::classInfo(), SDBPredicate::predicateWithFormat("firstExternalTransactionID == %@", externalID)));
    if (orders.size() >= 2) {
        plat::logf("Found %lu orders with external order ID %@", static_cast<unsigned long>(orders.size()),
                   externalID);
        // Sorts in descending order, so that front() is the greatest ID and the choice does not
        // depend on the order of the fetch. IDs are compared as text, with nil as the empty
        // string: "9" comes before "10".
        std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
            return a->orderID().value_or("") > b->orderID().value_or("");
        });
    }
    return orders.empty() ? nullptr : orders.front();
}

std::optional<LKOrdersDataController::Transactions> LKOrdersDataController::orderTransactionsForEbayBuyer(
    const std::string& buyerID, const std::vector<std::string>& itemIDs) const {
    auto context = databaseContext();
    if (!context) return std::nullopt;
    Transactions found;
    auto orders = lk::loadedRecords<LKEbayOrder>(context->fetchObjectsOfClass(
        LKEbayOrder::classInfo(), SDBPredicate::predicateWithFormat("buyerID == %@", buyerID)));
    for (const auto& order : orders) {
        for (auto& transaction : order->transactionRecords()) {
            const auto itemID = transaction->itemID();
            // A transaction without an item ID matches nothing, and an empty list of item IDs
            // therefore leads to a nil result.
            if (!itemID || std::find(itemIDs.begin(), itemIDs.end(), *itemID) == itemIDs.end()) continue;
            // Compared with isEqualTo and not by pointer, so a transaction reached twice is listed
            // once even if it comes as two objects. Each check scans all those found so far.
            const bool known = std::any_of(found.begin(), found.end(),
                                           [&](const auto& t) { return t->isEqualTo(*transaction); });
            if (!known) found.push_back(std::move(transaction));
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

std::shared_ptr<LKEbayOrderTransaction> LKOrdersDataController::orderTransactionWithOrderLineItemID(
    const std::optional<std::string>& identifier) const {
    auto context = databaseContext();
    if (!identifier || !context) return nullptr;
    return lk::anyLoadedRecord<LKEbayOrderTransaction>(context->fetchObjectsOfClass(
        LKEbayOrderTransaction::classInfo(), SDBPredicate::predicateWithFormat("orderID == %@", *identifier)));
}

std::shared_ptr<LKEbayOrderTransaction> LKOrdersDataController::orderTransactionWithID(
    const std::optional<std::string>& transactionID) {
    if (!transactionID) return nullptr;
    // A hit is returned without asking the store, even when there is no context. Code that deletes
    // transactions must therefore purge the cache, or a deleted one can still be handed out.
    if (auto cached = eBayOrderTransactionWithIDCache_.find(*transactionID);
        cached != eBayOrderTransactionWithIDCache_.end()) {
        return cached->second;
    }
    auto context = databaseContext();
    if (!context) return nullptr;
    auto transaction = lk::anyLoadedRecord<LKEbayOrderTransaction>(
        context->fetchObjectsOfClass(LKEbayOrderTransaction::classInfo(),
                                     SDBPredicate::predicateWithFormat("transactionID == %@", *transactionID)));
    // Remembering a miss would hide a transaction that is stored later under this ID, so a miss is
    // queried again each time.
    if (transaction) eBayOrderTransactionWithIDCache_[*transactionID] = transaction;
    return transaction;
}

std::optional<LKOrdersDataController::Transactions> LKOrdersDataController::orderTransactionsWithItemID(
    const std::optional<std::string>& itemID) const {
    auto context = databaseContext();
    // Nil means that no query could be made; an item without transactions gives an empty vector
    // instead, unlike orderTransactionsForEbayBuyer, which answers nil for no matches.
    if (!itemID || !context) return std::nullopt;
    return lk::loadedRecords<LKEbayOrderTransaction>(context->fetchObjectsOfClass(
        LKEbayOrderTransaction::classInfo(), SDBPredicate::predicateWithFormat("itemID == %@", *itemID)));
}

uint64_t LKOrdersDataController::unreadOrderCount() const {
    auto context = databaseContext();
    if (!context) return 0;
    // The size of the fetch result is enough here, so the matches are not passed through
    // loadedRecords.
    return context->fetchObjectsOfClass(LKEbayOrder::classInfo(), SDBPredicate::predicateWithFormat("isRead == 0"))
        .size();
}

std::optional<LKOrdersDataController::Orders> LKOrdersDataController::orderWithShipmentTrackingNumber(
    const std::string& trackingNumber) const {
    auto context = databaseContext();
    if (trackingNumber.empty() || !context) return std::nullopt;
    // The property name is written out in the format string and has to change together with
    // kTrackingNumberKey. The match is exact: part of a tracking number finds nothing.
    return lk::loadedRecords<LKEbayOrder>(context->fetchObjectsOfClass(
        LKEbayOrder::classInfo(), SDBPredicate::predicateWithFormat("shipmentTrackingNumber == %@", trackingNumber)));
}

std::vector<std::shared_ptr<SDBProxy>> LKOrdersDataController::allEbayOrders() const {
    return dataManager()->allObjectsOfClass(LKEbayOrder::classInfo());
}

std::vector<std::shared_ptr<SDBProxy>> LKOrdersDataController::allEbayOrderTransactions() const {
    return dataManager()->allObjectsOfClass(LKEbayOrderTransaction::classInfo());
}

std::shared_ptr<SDBSmartGroup> LKOrdersDataController::newSmartGroup() {
    // This predicate is only a starting value; addDefaultSmartGroupsToGroup replaces it in the
    // groups it makes.
    return newSmartGroupSearching("LKEbayOrder", "paymentInstructionsSent == YES");
}

// The group passed in is ignored: addNewSmartGroup decides where the new groups go.
void LKOrdersDataController::addDefaultSmartGroupsToGroup(const Group&) {
    // Titles are keys for localizedString. Each format holds exactly one %@, which the loop fills
    // with the same status value; a second placeholder would need an argument of its own.
    static const std::pair<const char*, const char*> kDefaults[] = {
        {"Waiting For Payment", "status == %@ AND paid == NO AND refunded == NO"},
        {"Ready To Ship", "status == %@ AND paid == YES AND shipped == NO AND refunded == NO"},
        {"Leave Feedback", "status == %@ AND shipped == YES AND allTransactionsFeedbackLeft == NO AND refunded == NO"},
        {"Feedback Received", "status == %@ AND anyTransactionFeedbackReceived == YES"},
    };
    for (const auto& [title, format] : kDefaults) {
        auto group = newSmartGroup();
        if (!group) continue;
        group->setTitle(lk::localizedString(title));
        group->setPredicate(SDBPredicate::predicateWithFormat(format, 3));
        // Title and predicate are set before the group is added, so it enters the section
        // complete.
        addNewSmartGroup(group);
    }
}

const sdb::ClassInfo* LKOrdersDataController::classForSearch() const { return &LKEbayOrder::classInfo(); }

std::optional<std::vector<std::string>> LKOrdersDataController::searchableKeysForSearchField() const {
    return std::vector<std::string>{"buyerID", "buyerName", kTrackingNumberKey};
}

std::optional<std::string> LKOrdersDataController::titleForSearchKeyMenuItem(
    const std::optional<std::string>& key) const {
    if (!key) return LKSectionDataController::titleForSearchKeyMenuItem(key);
    if (*key == "buyerID") return lk::localizedString("Buyer User ID");
    if (*key == "buyerName") return lk::localizedString("Buyer name");
    if (*key == kTrackingNumberKey) return lk::localizedString("Tracking Number");
    // Every key from searchableKeysForSearchField needs a case above, otherwise its menu item gets
    // no title.
    return std::nullopt;
}

bool LKOrdersDataController::needsToRunFullSearchForSearchString(const std::string&,
                                                                 const std::vector<std::string>& searchFields) const {
    // With the tracking number as the only field, the exact query in
    // additionalSearchResultsForSearchString does the work. Fields such as buyerID and the
    // tracking number together still need the full search.
    return !searchFieldsAreOnly(searchFields, kTrackingNumberKey);
}

std::vector<LKSectionDataController::Node> LKOrdersDataController::additionalSearchResultsForSearchString(
    const std::string& searchString, const std::vector<std::string>& searchFields) {
    std::vector<Node> results;
    if (!searchFieldsInclude(searchFields, kTrackingNumberKey)) return results;
    // An empty search string gives nil here, so it adds no results, not even the orders without a
    // tracking number.
    if (auto orders = orderWithShipmentTrackingNumber(searchString)) {
        for (auto& order : *orders) results.push_back(std::move(order));
    }
    return results;
}
