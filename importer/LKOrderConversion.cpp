// New orders, order transactions and addresses from the old version's orders, sales and addresses.
#include "importer/LKOrderConversion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LK6_Sources/LKEbayItemTransaction.h"
#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "importer/LKItemValues.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/listings/LKAmount.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKEbayOrderTransaction.h"

using imp::setIfDifferent;
using plat::Value;

namespace {

using Row = std::shared_ptr<plat::cd::ManagedObject>;

/// A value of an old row by name, through its class's own names where it has them ("siteID" of an item).
Value read(const plat::cd::ManagedObject& row, std::string_view key) {
    // A row whose class does not implement sdb::KeyValueCoding fails the cast, gives null and is
    // asked through ManagedObject itself.
    if (const auto* named = dynamic_cast<const sdb::KeyValueCoding*>(&row)) return named->valueForKey(key);
    return row.valueForKey(key);
}

// Keeps a missing text apart from an empty one: no string gives nullopt, an empty string stays a
// present, empty text. The text is copied out, so it outlives the temporary Value that callers
// usually pass in.
std::optional<std::string> text(const Value& value) {
    if (const std::string* s = value.string()) return *s;
    return std::nullopt;
}

// As text does for strings: a value that holds no date becomes nullopt, which salesByDate relies
// on to recognise undated sales.
std::optional<plat::Date> date(const Value& value) {
    if (const plat::Date* d = value.date()) return *d;
    return std::nullopt;
}

// Follows a relation of an old row. Callers must expect null, since an order may have no address
// and a sale no item.
Row row(const plat::cd::ManagedObject& owner, std::string_view key) {
    return owner.valueForKey(key).objectAs<plat::cd::ManagedObject>();
}

/// The old order's sales, earliest first; sales without a date come first, ties keep the store's order.
std::vector<std::shared_ptr<LKEbayItemTransaction>> salesByDate(const plat::cd::ManagedObject& oldOrder) {
    std::vector<std::shared_ptr<LKEbayItemTransaction>> sales;
    // The array is held in a local because rows points into it for the whole loop.
    Value all = oldOrder.valueForKey("transactions");
    if (const plat::Array* rows = all.array()) {
        for (const Value& v : *rows) {
            // Entries that are not LKEbayItemTransaction rows are left out, so the code after this
            // can use the typed getters without testing for null.
            if (auto sale = v.objectAs<LKEbayItemTransaction>()) sales.push_back(std::move(sale));
        }
    }
    // The sort has to be stable, or sales with equal or missing dates could change places from one
    // import to the next. Sales dated none, 3 May and 1 May come out as none, 1 May, 3 May.
    std::stable_sort(sales.begin(), sales.end(), [](const auto& a, const auto& b) {
        auto da = date(a->valueForKey("date")), db = date(b->valueForKey("date"));
        // Nothing sorts before an undated sale, not even another undated one. Two undated sales
        // therefore count as equal, which the strict ordering required by the sort depends on.
        if (!db) return false;
        // Here b has a date, so an undated a goes first, and two dated sales compare by time.
        return !da || *da < *db;
    });
    return sales;
}

bool hasValues(const plat::cd::ManagedObject& address) {
    // These are the nine fields importLK6Address copies, so a row accepted here yields a new
    // address with at least one text in it. A field added to one list belongs in the other too.
    for (const char* key : {"street", "street2", "city", "postalCode", "stateOrProvince", "countryCode", "countryName",
                            "referenceID", "name"}) {
        if (auto value = text(address.valueForKey(key)); value && !value->empty()) return true;
    }
    return false;
}

/// The order's buyer address; for an order without one, the first address kept on one of its sales (earliest
/// first), as the old version showed it, so that it is not lost.
Row buyerAddressRow(const plat::cd::ManagedObject& oldOrder,
                    const std::vector<std::shared_ptr<LKEbayItemTransaction>>& sales) {
    // The order's own address wins as soon as the row exists, even with all its fields empty;
    // hasValues is asked for the sales' addresses, not for this one.
    if (Row own = row(oldOrder, "address")) return own;
    for (const auto& sale : sales) {
        // A blank address row on an early sale must not hide a filled one on a later sale, so the
        // search goes on past it.
        if (Row address = row(*sale, "address"); address && hasValues(*address)) return address;
    }
    // Null passes through importLK6Address as null, and the order then ends up without a buyer
    // address.
    return nullptr;
}

/// Sets each order flag to the conjunction over the transactions and the tracking number to the last one's. The
/// transactions' setters do the same through a lookup by order ID, which misses orders whose ID is missing or shared.
void settleFlags(LKEbayOrder& order) {
    auto transactions = order.transactionRecords();
    // all_of answers true for an empty range, so without this return an order with no transactions
    // would be marked paid, shipped, refunded and returned all at once.
    if (transactions.empty()) return;
    auto all = [&transactions](bool (LKEbayOrderTransaction::*flag)() const) {
        // The flag arrives as a pointer to a member function, which lets one lambda serve every
        // getter below. Paid values of true, true, false give false: a single open transaction
        // keeps the whole order open.
        return std::all_of(transactions.begin(), transactions.end(), [flag](const auto& t) { return ((*t).*flag)(); });
    };
    setIfDifferent(order, &LKEbayOrder::paid, &LKEbayOrder::setPaid, all(&LKEbayOrderTransaction::paid));
    setIfDifferent(order, &LKEbayOrder::shipped, &LKEbayOrder::setShipped, all(&LKEbayOrderTransaction::shipped));
    setIfDifferent(order, &LKEbayOrder::paymentInstructionsSent, &LKEbayOrder::setPaymentInstructionsSent,
                   all(&LKEbayOrderTransaction::paymentInstructionsSent));
    setIfDifferent(order, &LKEbayOrder::refunded, &LKEbayOrder::setRefunded, all(&LKEbayOrderTransaction::refunded));
    // updateTransaction does not set this flag itself, so the result rests on what the transaction
    // records hold otherwise.
    setIfDifferent(order, &LKEbayOrder::returned, &LKEbayOrder::setReturned, all(&LKEbayOrderTransaction::returned));
    setIfDifferent(order, &LKEbayOrder::feedbackLeft, &LKEbayOrder::setFeedbackLeft,
                   all(&LKEbayOrderTransaction::feedbackLeft));
    setIfDifferent(order, &LKEbayOrder::feedbackReceived, &LKEbayOrder::setFeedbackReceived,
                   all(&LKEbayOrderTransaction::feedbackReceived));
    // The last transaction decides alone. If it has no tracking number, the order gets none, even
    // when an earlier transaction has one.
    setIfDifferent(order, &LKEbayOrder::shipmentTrackingNumber, &LKEbayOrder::setShipmentTrackingNumber,
                   transactions.back()->shipmentTrackingNumber());
}

}  // namespace

int64_t LKOrderConversion::orderStatusFromItemOrderStatus(int32_t status) {
    // Both ends belong to the range: 1 and 10 pass unchanged, while 0, 11 and -1 all give 0.
    return status >= 1 && status <= 10 ? status : 0;
}

std::shared_ptr<LKAddress> LKOrderConversion::importLK6Address(const Row& address,
                                                               const std::shared_ptr<SDBContext>& context) {
    // A missing address is an ordinary case, for instance an order without a hub address, and
    // makes no record.
    if (!address) return nullptr;
    // Each call makes a record of its own, so two orders that point to the same old address do not
    // share the new one.
    auto result = LKAddress::create(context);
    if (!result) return nullptr;
    setIfDifferent(*result, &LKAddress::street, &LKAddress::setStreet, text(address->valueForKey("street")));
    setIfDifferent(*result, &LKAddress::city, &LKAddress::setCity, text(address->valueForKey("city")));
    setIfDifferent(*result, &LKAddress::postalCode, &LKAddress::setPostalCode,
                   text(address->valueForKey("postalCode")));
    setIfDifferent(*result, &LKAddress::stateOrProvince, &LKAddress::setStateOrProvince,
                   text(address->valueForKey("stateOrProvince")));
    setIfDifferent(*result, &LKAddress::countryCode, &LKAddress::setCountryCode,
                   text(address->valueForKey("countryCode")));
    setIfDifferent(*result, &LKAddress::countryName, &LKAddress::setCountryName,
                   text(address->valueForKey("countryName")));
    setIfDifferent(*result, &LKAddress::street2, &LKAddress::setStreet2, text(address->valueForKey("street2")));
    setIfDifferent(*result, &LKAddress::referenceID, &LKAddress::setReferenceID,
                   text(address->valueForKey("referenceID")));
    setIfDifferent(*result, &LKAddress::name, &LKAddress::setName, text(address->valueForKey("name")));
    result->save();
    return result;
}

// The order of steps matters: the IDs are set first because updateTransaction copies them from the
// new order, the address stands before the loop that may name it, and the flags are settled once
// all transactions are filled.
void LKOrderConversion::updateEbayOrder(LKEbayOrder& order, const plat::cd::ManagedObject& oldOrder) {
    const auto context = order.context();
    // An imported order counts as read whatever the old row says, so the import does not present
    // old orders as new ones.
    setIfDifferent(order, &LKEbayOrder::isRead, &LKEbayOrder::setIsRead, true);
    setIfDifferent(order, &LKEbayOrder::orderID, &LKEbayOrder::setOrderID, text(oldOrder.valueForKey("orderID")));
    setIfDifferent(order, &LKEbayOrder::buyerID, &LKEbayOrder::setBuyerID, text(oldOrder.valueForKey("buyerID")));
    // The amount's currency comes from its own column here, whereas the amounts of the sales below
    // take theirs from the item's site. The nullptr says that there is no present amount to
    // update.
    order.setAmountPaid(Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
        nullptr, context, oldOrder.valueForKey("amountPaid"), text(oldOrder.valueForKey("amountPaidCurrency"))));
    setIfDifferent(order, &LKEbayOrder::createdTime, &LKEbayOrder::setCreatedTime,
                   date(oldOrder.valueForKey("createdTime")));
    setIfDifferent(order, &LKEbayOrder::paidTime, &LKEbayOrder::setPaidTime, date(oldOrder.valueForKey("paidTime")));
    setIfDifferent(order, &LKEbayOrder::shippedTime, &LKEbayOrder::setShippedTime,
                   date(oldOrder.valueForKey("shippedTime")));
    setIfDifferent(order, &LKEbayOrder::buyerCheckoutMessage, &LKEbayOrder::setBuyerCheckoutMessage,
                   text(oldOrder.valueForKey("buyerCheckoutMessage")));
    // Sorted once for two uses: the address fallback takes the earliest usable sale, and the loop
    // below creates the transactions in the same order.
    const auto sales = salesByDate(oldOrder);
    order.setAddress(importLK6Address(buyerAddressRow(oldOrder, sales), context));
    order.setGspAddress(importLK6Address(row(oldOrder, "gspAddress"), context));
    // The status column is read as the 32-bit code it was written as.
    const auto status = static_cast<int32_t>(static_cast<uint32_t>(oldOrder.valueForKey("status").int64Value()));
    // A stored 4294967295 is read as -1 and becomes 0, while a stored 3 stays 3.
    setIfDifferent(order, &LKEbayOrder::status, &LKEbayOrder::setStatus, orderStatusFromItemOrderStatus(status));

    for (const auto& sale : sales) {
        // The test runs again for each sale, so a first sale without a buyer name leaves the place
        // to the next one. A missing and an empty name are treated alike, and a name the old
        // address had is kept.
        if (auto address = order.address().get(); address && address->name().value_or("").empty()) {
            address->setName(sale->buyerName());
        }
        auto transaction = LKEbayOrderTransaction::create(context);
        // A transaction that cannot be created costs this sale only; the remaining sales are still
        // converted.
        if (!transaction) continue;
        // Added before it is filled, so that it already belongs to the order when its flag setters
        // run and update the order.
        order.addTransaction(transaction);
        updateTransaction(*transaction, *sale, order);
    }
    // Has to follow the loop: the setters called during it saw an order with some of its
    // transactions still absent or half filled.
    settleFlags(order);
}

void LKOrderConversion::updateTransaction(LKEbayOrderTransaction& transaction, LKEbayItemTransaction& sale,
                                          const LKEbayOrder& order) {
    const auto context = transaction.context();
    const Row item = row(sale, "item");
    // A sale whose item is gone reads every item value as an empty Value: the site becomes 0 and
    // the item ID nil.
    auto itemValue = [&item](std::string_view key) { return item ? read(*item, key) : Value(); };
    const int64_t siteID = itemValue("siteID").int64Value();
    // The old sale's money values are turned into amounts of the item's site, which is why siteID
    // is read before anything else.
    auto amount = [&](std::string_view key) {
        return Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(nullptr, context, sale.valueForKey(key),
                                                                          siteID);
    };

    setIfDifferent(transaction, &LKEbayOrderTransaction::siteID, &LKEbayOrderTransaction::setSiteID, siteID);
    setIfDifferent(transaction, &LKEbayOrderTransaction::transactionID, &LKEbayOrderTransaction::setTransactionID,
                   text(sale.valueForKey("transactionID")));
    setIfDifferent(transaction, &LKEbayOrderTransaction::itemID, &LKEbayOrderTransaction::setItemID,
                   text(itemValue("itemID")));
    // Both IDs come from the new order and not from the old row, so transaction and order agree by
    // construction.
    setIfDifferent(transaction, &LKEbayOrderTransaction::orderID, &LKEbayOrderTransaction::setOrderID, order.orderID());
    setIfDifferent(transaction, &LKEbayOrderTransaction::buyerID, &LKEbayOrderTransaction::setBuyerID, order.buyerID());
    setIfDifferent(transaction, &LKEbayOrderTransaction::buyerEmail, &LKEbayOrderTransaction::setBuyerEmail,
                   text(sale.valueForKey("email")));
    // The item's title steps in when the sale has no title at all; an empty title on the sale is
    // present and stays empty.
    auto title = text(sale.valueForKey("auctionTitle"));
    setIfDifferent(transaction, &LKEbayOrderTransaction::auctionTitle, &LKEbayOrderTransaction::setAuctionTitle,
                   title ? title : text(itemValue("title")));
    // The SKU with its fallbacks, read without storing the fallback on the old row: the old store stays unchanged.
    setIfDifferent(transaction, &LKEbayOrderTransaction::sku, &LKEbayOrderTransaction::setSku,
                   text(sale.valueForKey("sku")));
    // This is the same old date that salesByDate sorts by, so the creation dates follow the order
    // in which the transactions were added.
    setIfDifferent(transaction, &LKEbayOrderTransaction::createdDate, &LKEbayOrderTransaction::setCreatedDate,
                   date(sale.valueForKey("date")));
    setIfDifferent(transaction, &LKEbayOrderTransaction::feedbackLeft, &LKEbayOrderTransaction::setFeedbackLeft,
                   sale.feedbackGiven());
    setIfDifferent(transaction, &LKEbayOrderTransaction::feedbackReceived, &LKEbayOrderTransaction::setFeedbackReceived,
                   sale.feedbackReceived());
    setIfDifferent(transaction, &LKEbayOrderTransaction::paid, &LKEbayOrderTransaction::setPaid, sale.paid());
    setIfDifferent(transaction, &LKEbayOrderTransaction::paidTime, &LKEbayOrderTransaction::setPaidTime,
                   date(sale.valueForKey("paidTime")));
    setIfDifferent(transaction, &LKEbayOrderTransaction::shipped, &LKEbayOrderTransaction::setShipped, sale.shipped());
    setIfDifferent(transaction, &LKEbayOrderTransaction::shippedTime, &LKEbayOrderTransaction::setShippedTime,
                   date(sale.valueForKey("shippedTime")));
    setIfDifferent(transaction, &LKEbayOrderTransaction::paymentInstructionsSent,
                   &LKEbayOrderTransaction::setPaymentInstructionsSent, sale.paymentInstructionSend());
    setIfDifferent(transaction, &LKEbayOrderTransaction::refunded, &LKEbayOrderTransaction::setRefunded,
                   sale.valueForKey("refunded").boolValue());
    setIfDifferent(transaction, &LKEbayOrderTransaction::quantityPurchased,
                   &LKEbayOrderTransaction::setQuantityPurchased, sale.quantityPurchased());
    transaction.setFinalValueFee(amount("finalValueFee"));
    transaction.setActualShippingCost(amount("actualShippingCost"));
    transaction.setTotalPrice(amount("price"));
    transaction.setItemCost(amount("itemCost"));
    setIfDifferent(transaction, &LKEbayOrderTransaction::shippingCarrierUsed,
                   &LKEbayOrderTransaction::setShippingCarrierUsed, sale.shippingCarrierName());
    setIfDifferent(transaction, &LKEbayOrderTransaction::shipmentTrackingNumber,
                   &LKEbayOrderTransaction::setShipmentTrackingNumber, text(sale.valueForKey("trackingNumber")));
    setIfDifferent(transaction, &LKEbayOrderTransaction::shippingService, &LKEbayOrderTransaction::setShippingService,
                   text(sale.valueForKey("shippingService")));
    transaction.setShippingInsuranceCost(amount("shippingInsuranceCost"));
    transaction.setShippingServiceCost(amount("shippingServiceCost"));
    // Has to stay last: the amounts attached above are records of their own, and this call saves
    // them together with the transaction.
    transaction.saveRecursively();
}
