// The old item's values that are rows of other entities: started auctions, option rows, images, sales and
// variations.
#include <algorithm>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKRows.h"
#include "platform/SystemLog.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;
using Op = plat::cd::FetchCondition::Op;


// Reads and changes the rows that hang on an old item, with most reads going through relatedRows.
// That method walks the relationship in memory and turns to fetch when a read has failed and the
// context holds no unsaved changes. An empty optional means that there was no context or that the
// fetch failed, while an empty list means no rows. The started auction ids and the transactions
// are kept after their first successful read, so the methods that change those rows also replace
// or reset the kept list. Rows of started auctions, images and sales leave the item by a nil
// "item", option rows by removeObject.
std::optional<LKEbayItem::Objects> LKEbayItem::fetch(const plat::cd::FetchRequest& request) {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    QFError error;
    auto rows = context->executeFetchRequest(request, &error);
    // The error is posted here, so callers need only pass the empty optional on.
    if (!rows) postErrorOccurredNotificationForError(error);
    return rows;
}

namespace {

/// Order of two values of one attribute as the store sorts them (nil first).
int compareValues(const Value& a, const Value& b) {
    // Nil against a value gives 0 - 1 = -1, a value against nil gives 1, and two nils give 0,
    // which the sort needs to treat them as equal.
    if (a.isNilOrNull() || b.isNilOrNull()) return int(!a.isNilOrNull()) - int(!b.isNilOrNull());
    if (a.number() && b.number()) return a.number()->compare(*b.number());
    if (a.date() && b.date()) {
        double x = a.date()->timeIntervalSinceReferenceDate(), y = b.date()->timeIntervalSinceReferenceDate();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Everything else, mixed types such as a number against a text included, is ordered by its
    // text.
    return a.stringValue().compare(b.stringValue());
}

}  // namespace

// Answers the request from the rows of the relationship. The owner's condition must be the first
// one in the request, because the filter skips it unseen. The request's limit is not applied on
// this path, so a caller that wants one row has to take the front itself.
std::optional<LKEbayItem::Objects> LKEbayItem::relatedRows(const std::shared_ptr<plat::cd::ManagedObject>& owner,
                                                           std::string_view relationship,
                                                           const plat::cd::FetchRequest& request) {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    // Through the relationship, which reads the rows of the items after this one along (when a fetch's items are
    // walked in order) and counts changes not saved yet. Without such changes the answer is the store's, as the
    // fetch's would be: a read that fails is left to the fetch, which reports it.
    const bool stored = !context->hasChanges();
    // An error set by an earlier read sends the request to the store at once; the second check
    // catches one set by reading this relationship.
    if (stored && context->readError().isSet()) return fetch(request);
    // The first condition names the owner, which the relationship already implies; the others compare values.
    Objects rows = lk6::rowsOf(owner->valueForKey(relationship));
    if (stored && context->readError().isSet()) return fetch(request);
    std::erase_if(rows, [&](const auto& row) {
        // Starts at 1 to pass over the owner: in the request of transactionForTransactionID,
        // position 0 is "item" and position 1 is "transactionID".
        for (size_t i = 1; i < request.conditions.size(); ++i) {
            const auto& c = request.conditions[i];
            // Only Equal is tested, so a condition with another operator would let the row through
            // here.
            if (c.op == Op::Equal && !(row->valueForKey(c.keyPath) == c.value)) return true;
        }
        return false;
    });
    if (!request.sortKey.empty()) {
        // Rows with equal sort values keep the order of the relationship. The descending case asks
        // for order > 0 rather than negating the ascending test, since equal rows must not count
        // as before one another.
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            int order = compareValues(a->valueForKey(request.sortKey), b->valueForKey(request.sortKey));
            return request.ascending ? order < 0 : order > 0;
        });
    }
    return rows;
}

// Reads the ids in "index" order and keeps them. A failed read is not kept, so the next call tries
// again, whereas an empty list is a valid answer and stays.
std::optional<std::vector<std::string>> LKEbayItem::startedAuctionItemIDs() {
    if (startedAuctionItemIDs_) return startedAuctionItemIDs_;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    auto rows = relatedRows(self, "startedAuctionItemIDRefs",
                            plat::cd::FetchRequest("ItemID").where("item", Op::Equal, Value(self)).sortedBy("index"));
    if (!rows) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& r : *rows) {
        auto id = r->valueForKey("itemID");
        // A row without a text id is passed over, so the list can be shorter than the
        // relationship.
        if (id.string()) ids.push_back(*id.string());
    }
    startedAuctionItemIDs_ = std::move(ids);
    return startedAuctionItemIDs_;
}

// Replaces the whole list: the old rows are unlinked, and a new row is inserted for each id, even
// for one that was there before. The position becomes the index, so "A", "B" are stored as 0 and
// 1. Duplicates in the argument are kept.
void LKEbayItem::setStartedAuctionItemIDs(const std::vector<std::string>& itemIDs) {
    auto context = managedObjectContext();
    if (!context) return;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    for (const auto& old : lk6::rowsOf(value("startedAuctionItemIDRefs"))) old->setValue("item", Value());
    for (size_t i = 0; i < itemIDs.size(); ++i) {
        auto row = context->insertNewObjectForEntityForName("ItemID");
        row->setValue("index", Value(static_cast<unsigned long long>(i)));
        row->setValue("itemID", Value(itemIDs[i]));
        row->setValue("item", Value(self));
    }
    // Kept as given: a fetch would not see the rows before they are saved.
    startedAuctionItemIDs_ = itemIDs;
}

// Appends an id unless it is already listed. If the list could not be read, a duplicate cannot be
// ruled out and the row is added anyway.
void LKEbayItem::addStartedAuctionItemID(const std::string& itemID) {
    auto known = startedAuctionItemIDs();
    if (known && std::find(known->begin(), known->end(), itemID) != known->end()) return;
    auto context = managedObjectContext();
    if (!context) return;
    auto refs = value("startedAuctionItemIDRefs");
    auto row = context->insertNewObjectForEntityForName("ItemID");
    // Counted before the new row is linked, so three existing rows numbered 0 to 2 give the new
    // one 3. This relies on the numbers having no gaps, which removeStartedAuctionItemID restores
    // by renumbering.
    row->setValue("index", Value(static_cast<unsigned long long>(refs.array() ? refs.array()->size() : 0)));
    row->setValue("itemID", Value(itemID));
    row->setValue("item", Value(std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this())));
    if (known) {
        known->push_back(itemID);
        startedAuctionItemIDs_ = std::move(known);
    } else {
        // Nothing complete is known to append to, so the next call has to read the rows.
        startedAuctionItemIDs_.reset();
    }
}

// Gives the ids in the order of the relationship, unsorted. Entries that are no managed object or
// have no text "optionID" are left out, and a missing relationship gives an empty list.
std::vector<std::string> LKEbayItem::optionIDs(std::string_view relationship) const {
    std::vector<std::string> out;
    auto rows = value(relationship);
    if (!rows.array()) return out;
    for (const auto& r : *rows.array()) {
        auto row = r.objectAs<plat::cd::ManagedObject>();
        auto id = row ? row->valueForKey("optionID") : Value();
        if (id.string()) out.push_back(*id.string());
    }
    return out;
}

// Returns the item's own pictures and, when asked, those of its product. If either read fails the
// result is empty as an optional, so that half a list is not taken for the whole one.
std::optional<LKEbayItem::Objects> LKEbayItem::imagesIncludingProductImages(bool includeProductImages) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    auto own = relatedRows(self, "imageRefs",
                           plat::cd::FetchRequest("EbayImage").where("item", Op::Equal, Value(self)).sortedBy("index"));
    if (!own || !includeProductImages) return own;
    // Read only when its pictures are wanted: the product is a row of its own, fetched on first read.
    auto product = value("inventoryProduct").objectAs<plat::cd::ManagedObject>();
    if (!product) return own;
    auto ofProduct = relatedRows(
        product, "imageRefs",
        plat::cd::FetchRequest("EbayImage").where("inventoryProduct", Op::Equal, Value(product)).sortedBy("index"));
    if (!ofProduct) return std::nullopt;
    // One list ordered by "index" in which an image owned by both counts once.
    for (const auto& image : *ofProduct) {
        // Compares row pointers, not contents. Because own grows while the loop runs, a picture
        // repeated within the product's list is also added once.
        if (std::find(own->begin(), own->end(), image) == own->end()) own->push_back(image);
    }
    // The product's pictures were appended at the end and need merging: own indexes 0 and 2 with a
    // product index 1 become 0, 1, 2.
    lk6::sortRowsByIndex(*own);
    return own;
}

// Gives the sales newest first. A missing or empty name means no filter by buyer. The "item"
// condition has to be added first, as relatedRows expects.
std::optional<LKEbayItem::Objects> LKEbayItem::transactionsForEbayUserName(const std::optional<std::string>& userName) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    plat::cd::FetchRequest request("ItemTransaction");
    request.where("item", Op::Equal, Value(self));
    if (userName && !userName->empty()) request.where("userID", Op::Equal, Value(*userName));
    request.sortedBy("date", false);
    return relatedRows(self, "transactionRefs", request);
}

// Keeps the list after the first successful read; after a failure the optional stays empty and the
// next call reads again.
std::optional<LKEbayItem::Objects> LKEbayItem::transactions() {
    if (!transactions_) transactions_ = transactionsForEbayUserName(std::nullopt);
    return transactions_;
}

// Makes the given rows the item's complete set of sales: rows not in the list lose their link,
// then those in it are linked. The list is kept in the order given and is not sorted by date here.
void LKEbayItem::setTransactions(const Objects& transactions) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    for (const auto& row : lk6::rowsOf(value("transactionRefs"))) {
        if (std::find(transactions.begin(), transactions.end(), row) == transactions.end()) row->setValue("item", Value());
    }
    for (const auto& t : transactions) t->setValue("item", Value(self));
    transactions_ = transactions;
}

// Rows alone are not enough: the item must also support variations, so leftover rows on another
// kind of item do not count.
bool LKEbayItem::hasVariations() const {
    auto variations = value("variations");
    return supportsVariations() && variations.array() && !variations.array()->empty();
}

std::optional<LKEbayItem::Objects> LKEbayItem::sortedVariations() {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    return relatedRows(self, "variations",
                       plat::cd::FetchRequest("Variation").where("item", Op::Equal, Value(self)).sortedBy("index"));
}

// Reads the relationship directly, so unlike sortedVariations it cannot tell its caller about a
// failed read.
LKEbayItem::Objects LKEbayItem::sortedVariationImages() const {
    auto rows = lk6::rowsOf(value("variationImages"));
    lk6::sortRowsByIndex(rows);
    return rows;
}

// Unlinks one row and closes the gap in the numbering: from A 0, B 1, C 2, removing B leaves A 0,
// C 1. For an unknown id the rows are just renumbered.
void LKEbayItem::removeStartedAuctionItemID(const std::string& itemID) {
    auto rows = lk6::rowsOf(value("startedAuctionItemIDRefs"));
    // Renumbered in their previous order, so that the remaining numbers keep their starting order.
    lk6::sortRowsByIndex(rows);
    std::shared_ptr<plat::cd::ManagedObject> removed;
    for (const auto& row : rows) {
        auto id = row->valueForKey("itemID");
        // The loop runs on after a match, so among rows with the same id the last one is removed.
        if (id.string() && *id.string() == itemID) removed = row;
    }
    uint64_t index = 0;
    for (const auto& row : rows) {
        if (row != removed) row->setValue("index", Value(static_cast<unsigned long long>(index++)));
    }
    if (removed) removed->setValue("item", Value());
    startedAuctionItemIDs_.reset();
}

// Brings the relationship to the wanted ids by changing only the differences. With rows A, B and
// ids B, C, it removes A, adds C and leaves B untouched. An id for which the manager returns no
// row is dropped, and a repeated id counts once.
void LKEbayItem::setOptionRows(std::string_view relationship, const std::vector<std::string>& ids, bool payment) {
    auto context = managedObjectContext();
    if (!context) return;
    auto manager = LKAuctionDataManager::sharedLKAuctionDataManager();
    lk6::Rows wanted;
    for (const auto& id : ids) {
        auto row = payment ? manager->paymentOptionObjectForOptionID(id, context)
                           : manager->enhancementObjectForOptionID(id, context);
        if (row && std::find(wanted.begin(), wanted.end(), row) == wanted.end()) wanted.push_back(row);
    }
    for (const auto& row : lk6::rowsOf(value(relationship))) {
        if (std::find(wanted.begin(), wanted.end(), row) == wanted.end()) removeObject(relationship, row);
    }
    // Read again because the loop above may have removed rows.
    auto current = lk6::rowsOf(value(relationship));
    for (const auto& row : wanted) {
        if (std::find(current.begin(), current.end(), row) == current.end()) addObject(relationship, row);
    }
}

// Does nothing when the id is present already or when the manager returns no row for it.
void LKEbayItem::addOptionRow(std::string_view relationship, const std::string& optionID, bool payment) {
    auto present = optionIDs(relationship);
    if (std::find(present.begin(), present.end(), optionID) != present.end()) return;
    auto manager = LKAuctionDataManager::sharedLKAuctionDataManager();
    auto context = managedObjectContext();
    auto row = payment ? manager->paymentOptionObjectForOptionID(optionID, context)
                       : manager->enhancementObjectForOptionID(optionID, context);
    if (row) addObject(relationship, row);
}

void LKEbayItem::removeOptionRow(std::string_view relationship, const std::string& optionID) {
    for (const auto& row : lk6::rowsOf(value(relationship))) {
        auto id = row->valueForKey("optionID");
        if (id.string() && *id.string() == optionID) {
            removeObject(relationship, row);
            // Stops at the first match, which also avoids walking on through a relationship that
            // has just been changed.
            return;
        }
    }
}

// In this and the following wrappers the last argument chooses the manager's lookup, false for
// enhancements and true for payment options, so it has to agree with the relationship named beside
// it.
void LKEbayItem::setListingEnhancements(const std::vector<std::string>& ids) {
    setOptionRows("listingEnhancementRefs", ids, false);
}
void LKEbayItem::setPaymentOptions(const std::vector<std::string>& ids) { setOptionRows("paymentOptionRefs", ids, true); }
void LKEbayItem::addListingEnhancement(const std::string& id) { addOptionRow("listingEnhancementRefs", id, false); }
void LKEbayItem::addPaymentOption(const std::string& id) { addOptionRow("paymentOptionRefs", id, true); }
void LKEbayItem::removeListingEnhancement(const std::string& id) { removeOptionRow("listingEnhancementRefs", id); }
void LKEbayItem::removePaymentOption(const std::string& id) { removeOptionRow("paymentOptionRefs", id); }

// The order of the array becomes the order of the pictures, since each position is written as
// "index", the value that imagesIncludingProductImages sorts by.
void LKEbayItem::setImages(const Value& images) {
    lk6::Rows wanted;
    if (images.array()) {
        wanted = lk6::rowsOf(images);
    } else if (!images.isNilOrNull()) {
        plat::logf("trying to set image array object to non-array object for item %@ - ignored", value("title"));
    }
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    // Pictures missing from the new list are unlinked but not deleted.
    for (const auto& row : lk6::rowsOf(value("imageRefs"))) {
        if (std::find(wanted.begin(), wanted.end(), row) == wanted.end()) row->setValue("item", Value());
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        wanted[i]->setValue("index", Value(static_cast<long long>(i)));
        // The link is written only when it differs, so a picture already on the item gets no
        // needless change of its owner.
        if (wanted[i]->valueForKey("item").objectAs<plat::cd::ManagedObject>() != self) {
            wanted[i]->setValue("item", Value(self));
        }
    }
}

// Goes through setTransactions so that the link and the kept list change together. The new sale
// stands last in the kept list, whatever its date.
void LKEbayItem::addNewTransaction(const std::shared_ptr<plat::cd::ManagedObject>& transaction) {
    Objects all = transactions().value_or(Objects{});
    all.push_back(transaction);
    setTransactions(all);
}

// The id must not be nil, as it is dereferenced for the condition. Gives nullptr both when no sale
// matches and when the read fails.
std::shared_ptr<plat::cd::ManagedObject> LKEbayItem::transactionForTransactionID(
    const std::optional<std::string>& inTransactionID) {
    constexpr std::nullopt_t nil = std::nullopt;
    QF_PARAM_ASSERT(nil != inTransactionID);
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    auto rows = relatedRows(self, "transactionRefs",
                            plat::cd::FetchRequest("ItemTransaction")
                                .where("item", Op::Equal, Value(self))
                                .where("transactionID", Op::Equal, Value(*inTransactionID))
                                .limit(1));
    // The limit of 1 matters to the store's fetch only; rows from the relationship may be more,
    // hence the front.
    return rows && !rows->empty() ? rows->front() : nullptr;
}

// "First" means the newest sale, because the list is sorted by date downwards. An empty userID
// does not filter, so it gives the newest sale of whichever buyer.
std::shared_ptr<plat::cd::ManagedObject> LKEbayItem::firstTransactionForEbayUserID(
    const std::optional<std::string>& userID) {
    if (!userID) return nullptr;
    auto rows = transactionsForEbayUserName(userID);
    return rows && !rows->empty() ? rows->front() : nullptr;
}

// Sets marks and does not clear them: an argument of false leaves the stored value of that mark as
// it is.
void LKEbayItem::updateTransactionsWithPaymentInstructionSend(bool paymentInstructionSend, bool paid, bool shipped,
                                                              bool feedbackGiven) {
    for (const auto& row : transactions().value_or(Objects{})) {
        auto transaction = std::dynamic_pointer_cast<LKEbayItemTransaction>(row);
        if (!transaction) continue;
        if (paymentInstructionSend) transaction->setScalar("paymentInstructionSend", Value(true));
        if (paid) transaction->setScalar("paid", Value(true));
        if (shipped) transaction->setScalar("shipped", Value(true));
        if (feedbackGiven) transaction->setScalar("feedbackGiven", Value(true));
    }
}

Value LKEbayItem::highestBidder() {
    if (!lk6::rowsOf(value("transactionRefs")).empty()) {
        auto all = transactions().value_or(Objects{});
        if (!all.empty()) return all.back()->valueForKey("userID");
    }
    // Answers when the item has no sales rows or when they could not be read.
    return value("buyer");
}

plat::Array LKEbayItem::buyerNamesAndUserIDs() {
    plat::Array names;
    for (const auto& row : transactions().value_or(Objects{})) {
        auto transaction = std::dynamic_pointer_cast<LKEbayItemTransaction>(row);
        auto name = transaction ? transaction->nameAndUserID() : std::nullopt;
        // A sale without a name adds a nil entry, so that position i here still belongs to
        // position i of transactions().
        names.push_back(name ? Value(*name) : Value());
    }
    return names;
}
