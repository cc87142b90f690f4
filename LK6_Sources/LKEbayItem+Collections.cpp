// The old item's values that are rows of other entities: started auctions, option rows, images, sales and
// variations.
#include <algorithm>

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKRows.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;
using Op = plat::cd::FetchCondition::Op;


std::optional<LKEbayItem::Objects> LKEbayItem::fetch(const plat::cd::FetchRequest& request) {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    QFError error;
    auto rows = context->executeFetchRequest(request, &error);
    if (!rows) postErrorOccurredNotificationForError(error);
    return rows;
}

std::optional<std::vector<std::string>> LKEbayItem::startedAuctionItemIDs() {
    if (startedAuctionItemIDs_) return startedAuctionItemIDs_;
    auto self = shared_from_this();
    auto rows = fetch(plat::cd::FetchRequest("ItemID").where("item", Op::Equal, Value(self)).sortedBy("index"));
    if (!rows) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& r : *rows) {
        auto id = r->valueForKey("itemID");
        if (id.string()) ids.push_back(*id.string());
    }
    startedAuctionItemIDs_ = std::move(ids);
    return startedAuctionItemIDs_;
}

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

void LKEbayItem::addStartedAuctionItemID(const std::string& itemID) {
    auto known = startedAuctionItemIDs();
    if (known && std::find(known->begin(), known->end(), itemID) != known->end()) return;
    auto context = managedObjectContext();
    if (!context) return;
    auto refs = value("startedAuctionItemIDRefs");
    auto row = context->insertNewObjectForEntityForName("ItemID");
    row->setValue("index", Value(static_cast<unsigned long long>(refs.array() ? refs.array()->size() : 0)));
    row->setValue("itemID", Value(itemID));
    row->setValue("item", Value(std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this())));
    if (known) {
        known->push_back(itemID);
        startedAuctionItemIDs_ = std::move(known);
    } else {
        startedAuctionItemIDs_.reset();
    }
}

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

std::optional<LKEbayItem::Objects> LKEbayItem::imagesIncludingProductImages(bool includeProductImages) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    auto own = fetch(plat::cd::FetchRequest("EbayImage").where("item", Op::Equal, Value(self)).sortedBy("index"));
    if (!own) return std::nullopt;
    auto product = value("inventoryProduct").objectAs<plat::cd::ManagedObject>();
    if (!includeProductImages || !product) return own;
    auto ofProduct =
        fetch(plat::cd::FetchRequest("EbayImage").where("inventoryProduct", Op::Equal, Value(product)).sortedBy("index"));
    if (!ofProduct) return std::nullopt;
    // One list ordered by "index" in which an image owned by both counts once.
    for (const auto& image : *ofProduct) {
        if (std::find(own->begin(), own->end(), image) == own->end()) own->push_back(image);
    }
    lk6::sortRowsByIndex(*own);
    return own;
}

std::optional<LKEbayItem::Objects> LKEbayItem::transactionsForEbayUserName(const std::optional<std::string>& userName) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    plat::cd::FetchRequest request("ItemTransaction");
    request.where("item", Op::Equal, Value(self));
    if (userName && !userName->empty()) request.where("userID", Op::Equal, Value(*userName));
    request.sortedBy("date", false);
    return fetch(request);
}

std::optional<LKEbayItem::Objects> LKEbayItem::transactions() {
    if (!transactions_) transactions_ = transactionsForEbayUserName(std::nullopt);
    return transactions_;
}

void LKEbayItem::setTransactions(const Objects& transactions) {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    for (const auto& row : lk6::rowsOf(value("transactionRefs"))) {
        if (std::find(transactions.begin(), transactions.end(), row) == transactions.end()) row->setValue("item", Value());
    }
    for (const auto& t : transactions) t->setValue("item", Value(self));
    transactions_ = transactions;
}

bool LKEbayItem::hasVariations() const {
    auto variations = value("variations");
    return supportsVariations() && variations.array() && !variations.array()->empty();
}

std::optional<LKEbayItem::Objects> LKEbayItem::sortedVariations() {
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    return fetch(plat::cd::FetchRequest("Variation").where("item", Op::Equal, Value(self)).sortedBy("index"));
}

LKEbayItem::Objects LKEbayItem::sortedVariationImages() const {
    auto rows = lk6::rowsOf(value("variationImages"));
    lk6::sortRowsByIndex(rows);
    return rows;
}
