// PayPal payments of the previous version.
#include "LK6_Sources/LK6PayPalTransaction.h"

#include "LK6_Sources/LKEbayItem.h"
#include "platform/NotificationCenter.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

// Fills payment rows from an archive, finds the item a payment was for, and serves computed values
// by key. Each payment gets its address row here, on insertion, because the address setters used
// during decoding write only to an address that already exists. Without a context no address is
// made, and address reads then give nil. valueForKey maps the public keys to getters, which read
// the "x" keys or the address row through stored(), below the override.
void LK6PayPalTransaction::awakeFromInsert() {
    auto context = managedObjectContext();
    if (!context) return;
    setValue("address", Value(context->insertNewObjectForEntityForName("Address")));
}

void LK6PayPalTransaction::setXDeleted(const Value& flag) {
    setValue("xDeleted", flag);
    // Posted after the flag is stored, so an observer that reads it sees the new value. The old
    // value is not compared, so storing the same flag again posts again.
    plat::NotificationCenter::defaultCenter().post(kLKPayPalTransactionsChangedNotification);
}

LK6PayPalTransaction::RowPtr LK6PayPalTransaction::auction() {
    Value sales = stored("itemTransactions");
    // Only the first linked sale is looked at. If it has no item, the search goes on with the IDs
    // below.
    if (sales.array() && !sales.array()->empty()) {
        auto sale = sales.array()->front().objectAs<plat::cd::ManagedObject>();
        if (auto item = sale ? sale->valueForKey("item").objectAs<plat::cd::ManagedObject>() : nullptr) return item;
    }
    Value ids = stored("itemIDs");
    if (!ids.array()) return nullptr;
    for (const auto& id : *ids.array()) {
        if (!id.string()) continue;
        auto item = std::dynamic_pointer_cast<LKEbayItem>(lk6::auctionWithEbayItemID(*this, *id.string()));
        // An ID without a known auction is passed over: with IDs "1" and "2" and only "2" known,
        // the item of "2" is returned.
        if (!item) continue;
        // The buyer's sale is linked; without a buyer ID there is no telling which sale was paid, so none is.
        Value buyer = stored("auctionBuyerID");
        if (buyer.string() && !buyer.string()->empty()) {
            auto found = item->transactionsForEbayUserName(*buyer.string());
            // Only the first sale to this buyer is linked. Once it is there, the check at the top
            // can answer from it without walking the IDs.
            if (found && !found->empty()) addObject("itemTransactions", found->front());
        }
        return item;
    }
    return nullptr;
}

Value LK6PayPalTransaction::itemID() {
    // Because this goes through auction(), asking for the ID can also link a sale.
    auto item = auction();
    return item ? item->valueForKey("itemID") : Value();
}

Value LK6PayPalTransaction::addressValue(const char* key) const {
    auto address = stored("address").objectAs<plat::cd::ManagedObject>();
    return address ? address->valueForKey(key) : Value();
}

void LK6PayPalTransaction::setAddressValue(const char* key, const Value& v) {
    // Without an address row the value is dropped silently.
    if (auto address = stored("address").objectAs<plat::cd::ManagedObject>()) address->setValue(key, v);
}

Value LK6PayPalTransaction::valueForKey(std::string_view key) const {
    // The plain keys convert the stored value to a number or Boolean, while the "Number" keys hand
    // it over unchanged, so a caller can still see that it is missing.
    if (key == "quantity") return Value(static_cast<long long>(quantity()));
    if (key == "quantityNumber") return quantityNumber();
    if (key == "isNew") return Value(isNew());
    if (key == "deleted") return Value(deleted());
    if (key == "feeAmount") return Value(feeAmount());
    if (key == "grossAmount") return Value(grossAmount());
    if (key == "taxAmount") return Value(taxAmount());
    if (key == "feeAmountNumber") return feeAmountNumber();
    if (key == "grossAmountNumber") return grossAmountNumber();
    if (key == "taxAmountNumber") return taxAmountNumber();
    if (key == "cityName") return cityName();
    if (key == "countryName") return countryName();
    if (key == "stateOrProvince") return stateOrProvince();
    if (key == "postalCode") return postalCode();
    if (key == "street1") return street1();
    if (key == "street2") return street2();
    return LKManagedObject::valueForKey(key);
}

Value LK6PayPalTransaction::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto t = lk6::insertForCoding<LK6PayPalTransaction>(coder, "PayPalTransaction",
                                                        "missing managedObjectcontext for LK6PayPalTransaction");
    if (!t) return {};
    t->setQuantity(coder.decodeIntegerForKey("quantity"));
    for (const char* key : {"receiverEmail", "payerEmail", "payerName"}) t->setValue(key, coder.decodeObjectForKey(key));
    t->setStreet1(coder.decodeObjectForKey("street1"));
    t->setStreet2(coder.decodeObjectForKey("street2"));
    t->setCityName(coder.decodeObjectForKey("cityName"));
    t->setStateOrProvince(coder.decodeObjectForKey("stateOrProvince"));
    t->setCountryName(coder.decodeObjectForKey("countryName"));
    t->setPostalCode(coder.decodeObjectForKey("postalCode"));
    for (const char* key : {"transactionID", "transactionType", "paymentStatus", "pendingReason", "paymentType",
                            "paymentDate"}) {
        t->setValue(key, coder.decodeObjectForKey(key));
    }
    t->setGrossAmount(coder.decodeDoubleForKey("grossAmount"));
    t->setFeeAmount(coder.decodeDoubleForKey("feeAmount"));
    t->setTaxAmount(coder.decodeDoubleForKey("taxAmount"));
    for (const char* key : {"shippingMethod", "memo", "auctionBuyerID"}) t->setValue(key, coder.decodeObjectForKey(key));
    // Stored directly rather than through setXDeleted, so that decoding does not post its change
    // notification.
    t->setValue("xDeleted", Value(false));
    t->setIsNew(coder.containsValueForKey("isNew") ? coder.decodeBoolForKey("isNew") : true);
    if (coder.containsValueForKey("itemIDs")) {
        t->setValue("itemIDs", coder.decodeObjectForKey("itemIDs"));
    } else if (Value id = coder.decodeObjectForKey("itemID"); !id.isNilOrNull()) {
        // A single ID is wrapped in a list, the form auction() walks: "123" becomes a list holding
        // just "123".
        t->setValue("itemIDs", Value(plat::Array{id}));
    }
    return Value(t);
}
