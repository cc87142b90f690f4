// Sales of old items.
#include "LK6_Sources/LKEbayItemTransaction.h"

#include "platform/Format.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

namespace {
std::optional<std::string> text(const Value& v) { return v.string() ? std::optional(*v.string()) : std::nullopt; }

const char* storedScalar(std::string_view key) {
    if (key == "quantityPurchased") return "xQuantityPurchased";
    if (key == "feedbackGiven") return "xFeedbackGiven";
    if (key == "feedbackReceived") return "xFeedbackReceived";
    if (key == "paid") return "xPaid";
    if (key == "paymentInstructionSend") return "xPaymentInstructionSend";
    if (key == "shipped") return "xShipped";
    return nullptr;
}
}  // namespace

void LKEbayItemTransaction::setScalar(std::string_view key, const Value& v) {
    const char* column = storedScalar(key);
    if (!column) return;
    if (key == "quantityPurchased") return setValue(column, Value(static_cast<long long>(v.int64Value())));
    setValue(column, Value(v.boolValue()));
}

std::optional<std::string> LKEbayItemTransaction::sku() {
    if (auto own = text(stored("sku"))) return own;
    std::optional<std::string> found;
    for (const char* owner : {"inventoryProduct", "item"}) {
        auto row = stored(owner).objectAs<plat::cd::ManagedObject>();
        if (row && (found = text(row->valueForKey("sku")))) break;
    }
    if (found) setValue("sku", Value(*found));
    return found;
}

LKEbayItemTransaction::RowPtr LKEbayItemTransaction::buyerAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    auto address = order ? order->valueForKey("address").objectAs<plat::cd::ManagedObject>() : nullptr;
    return address ? address : stored("address").objectAs<plat::cd::ManagedObject>();
}

LKEbayItemTransaction::RowPtr LKEbayItemTransaction::shipToAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    auto hub = order ? order->valueForKey("gspAddress").objectAs<plat::cd::ManagedObject>() : nullptr;
    return hub ? hub : buyerAddress();
}

bool LKEbayItemTransaction::hasGPSAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    return order && !order->valueForKey("gspAddress").isNil();
}

std::optional<std::string> LKEbayItemTransaction::buyerName() const {
    auto address = buyerAddress();
    if (address) {
        if (auto name = text(address->valueForKey("name"))) return name;
    }
    return text(stored("name"));
}

std::optional<std::string> LKEbayItemTransaction::nameAndUserID() const {
    auto name = buyerName();
    if (!name) return text(stored("userID"));
    return plat::format("%@ (%@)", *name, stored("userID"));
}

std::optional<std::string> LKEbayItemTransaction::nameOrUserID() const {
    auto name = buyerName();
    return name ? name : text(stored("userID"));
}

std::string LKEbayItemTransaction::combinedAddressStringFromAdress(const RowPtr& address) {
    std::string out;
    for (const char* key : {"street", "referenceID", "city", "postalCode", "stateOrProvince"}) {
        if (address) out += address->valueForKey(key).stringValue();
        out += ",";
    }
    if (address) out += address->valueForKey("countryName").stringValue();
    return out;
}

std::optional<std::string> LKEbayItemTransaction::paypalFee() const {
    auto paypal = stored("paypalTransaction").objectAs<plat::cd::ManagedObject>();
    double fee = paypal ? paypal->valueForKey("xFeeAmount").doubleValue() : 0.0;
    if (fee == 0.0) return std::nullopt;
    return plat::format("%.2lf", fee);
}

void LKEbayItemTransaction::awakeFromInsert() {
    auto context = managedObjectContext();
    if (!context) return;
    auto address = context->insertNewObjectForEntityForName("Address");
    setValue("address", Value(address));
}

Value LKEbayItemTransaction::valueForKey(std::string_view key) const {
    if (const char* column = storedScalar(key)) {
        auto v = stored(column);
        return key == "quantityPurchased" ? Value(static_cast<long long>(v.int64Value())) : Value(v.boolValue());
    }
    if (key == "sku") {
        // Reading by name must not change the row: the fallback is answered without being stored.
        if (auto own = text(stored("sku"))) return Value(*own);
        for (const char* owner : {"inventoryProduct", "item"}) {
            auto row = stored(owner).objectAs<plat::cd::ManagedObject>();
            if (auto found = row ? text(row->valueForKey("sku")) : std::nullopt) return Value(*found);
        }
        return {};
    }
    if (key == "buyerName") return buyerName() ? Value(*buyerName()) : Value();
    if (key == "nameAndUserID") return nameAndUserID() ? Value(*nameAndUserID()) : Value();
    if (key == "nameOrUserID") return nameOrUserID() ? Value(*nameOrUserID()) : Value();
    if (key == "buyerAddress") return Value(buyerAddress());
    if (key == "shipToAddress") return Value(shipToAddress());
    if (key == "hasGPSAddress") return Value(hasGPSAddress());
    if (key == "paypalFee") return paypalFee() ? Value(*paypalFee()) : Value();
    return LKManagedObject::valueForKey(key);
}
