// Sales of old items.
#include "LK6_Sources/LKEbayItemTransaction.h"

#include "platform/Format.h"
#include "platform/NumberFormatter.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

namespace {
// Only a string counts as text; any other value gives nullopt. An empty string is still a value,
// so in the fallback chains below it ends the search.
std::optional<std::string> text(const Value& v) { return v.string() ? std::optional(*v.string()) : std::nullopt; }

// Translates the public name of a number or flag into the column that holds it. A null result also
// tells setScalar and valueForKey that the key is no such scalar.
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

// Writes through the column name and converts first, so quantityPurchased is stored as an integer
// and the other five keys as booleans. A key without a column is ignored silently.
void LKEbayItemTransaction::setScalar(std::string_view key, const Value& v) {
    const char* column = storedScalar(key);
    if (!column) return;
    if (key == "quantityPurchased") return setValue(column, Value(static_cast<long long>(v.int64Value())));
    setValue(column, Value(v.boolValue()));
}

// The sale's own value wins, then that of the inventory product, then that of the item. A value
// found on either is copied into the sale, so this getter can change the row and later calls
// return the copy even if the product's value changes. Use valueForKey("sku") to read without
// storing.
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

// The address of the order takes precedence over the sale's own, which is used when there is no
// order or the order has no address.
LKEbayItemTransaction::RowPtr LKEbayItemTransaction::buyerAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    auto address = order ? order->valueForKey("address").objectAs<plat::cd::ManagedObject>() : nullptr;
    return address ? address : stored("address").objectAs<plat::cd::ManagedObject>();
}

// The order's gspAddress comes first when it is set; otherwise goods go to the same address that
// buyerAddress finds.
LKEbayItemTransaction::RowPtr LKEbayItemTransaction::shipToAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    auto hub = order ? order->valueForKey("gspAddress").objectAs<plat::cd::ManagedObject>() : nullptr;
    return hub ? hub : buyerAddress();
}

bool LKEbayItemTransaction::hasGPSAddress() const {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    return order && !order->valueForKey("gspAddress").isNil();
}

// The name on the chosen address comes first and the name stored on the sale second. If the
// order's address has no name, the sale's own address isn't consulted.
std::optional<std::string> LKEbayItemTransaction::buyerName() const {
    auto address = buyerAddress();
    if (address) {
        if (auto name = text(address->valueForKey("name"))) return name;
    }
    return text(stored("name"));
}

// With a name the result has the form "name (userID)"; without one it is the bare userID, or
// nullopt if that is missing too.
std::optional<std::string> LKEbayItemTransaction::nameAndUserID() const {
    auto name = buyerName();
    if (!name) return text(stored("userID"));
    return plat::format("%@ (%@)", *name, stored("userID"));
}

std::optional<std::string> LKEbayItemTransaction::nameOrUserID() const {
    auto name = buyerName();
    return name ? name : text(stored("userID"));
}

// Five commas are written whatever the address holds, so each field keeps its position. A null
// address gives ",,,,,".
std::string LKEbayItemTransaction::combinedAddressStringFromAdress(const RowPtr& address) {
    std::string out;
    for (const char* key : {"street", "referenceID", "city", "postalCode", "stateOrProvince"}) {
        if (address) out += address->valueForKey(key).stringValue();
        out += ",";
    }
    if (address) out += address->valueForKey("countryName").stringValue();
    return out;
}

namespace {

// Holds the one formatter shared by all sales. It is empty until setAddressStringFormatter is
// called, and it is returned by reference so that the setter can replace it.
LKEbayItemTransaction::AddressStringFormatter& addressStringFormatter() {
    static LKEbayItemTransaction::AddressStringFormatter formatter;
    return formatter;
}

// An old address read by field name, whose missing name is filled in from elsewhere.
class AddressWithName : public sdb::KeyValueCoding {
public:
    // The address is kept by reference, so this object must not outlive it. The name is held by
    // value.
    AddressWithName(const plat::cd::ManagedObject& address, Value name) : address_(address), name_(std::move(name)) {}
    Value valueForKey(std::string_view key) const override {
        Value value = address_.valueForKey(key);
        // Only a nil name is replaced; an empty string on the address is passed on unchanged.
        return key == "name" && value.isNil() ? name_ : value;
    }

private:
    const plat::cd::ManagedObject& address_;
    Value name_;
};

}  // namespace

void LKEbayItemTransaction::setAddressStringFormatter(AddressStringFormatter formatter) {
    addressStringFormatter() = std::move(formatter);
}

std::optional<std::string> LKEbayItemTransaction::addressStringFromAddress(const RowPtr& address) const {
    const auto& formatter = addressStringFormatter();
    // No formatter set gives the same result as no address, so callers can't tell the two apart.
    if (!address || !formatter) return std::nullopt;
    // The adapter is a temporary that ends with this call. A formatter must not keep a reference
    // to it.
    return formatter(AddressWithName(*address, stored("name")));
}

std::optional<std::string> LKEbayItemTransaction::paypalFee() const {
    auto paypal = stored("paypalTransaction").objectAs<plat::cd::ManagedObject>();
    double fee = paypal ? paypal->valueForKey("xFeeAmount").doubleValue() : 0.0;
    if (fee == 0.0) return std::nullopt;
    return plat::format("%.2lf", fee);
}

// A newly inserted sale gets its own Address row in the same context, which buyerAddress falls
// back on when no order supplies one. Without a context the sale is left without an address.
void LKEbayItemTransaction::awakeFromInsert() {
    auto context = managedObjectContext();
    if (!context) return;
    auto address = context->insertNewObjectForEntityForName("Address");
    setValue("address", Value(address));
}

// Answers by name both the converted scalars and the values computed by the methods above. Other
// keys go to the base class.
Value LKEbayItemTransaction::valueForKey(std::string_view key) const {
    // The stored value is converted on reading as well, so these keys give an integer or a boolean
    // whatever type the column holds.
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
    if (key == "buyerAddressString" || key == "shipToAddressString") {
        auto text = key == "buyerAddressString" ? buyerAddressString() : shipToAddressString();
        return text ? Value(*text) : Value();
    }
    return LKManagedObject::valueForKey(key);
}

namespace {

// Selects the coder call for a key: an object, a boolean or an integer.
enum class Kind { Object, Flag, Integer };
// One table drives both encoding and decoding, so the two can't drift apart. A Flag or Integer key
// must also be known to storedScalar, or setScalar would drop its decoded value.
struct ArchivedKey {
    const char* key;
    Kind kind;
};
// The archive's keys in writing order.
constexpr ArchivedKey kArchivedKeys[] = {
    {"email", Kind::Object},         {"name", Kind::Object},          {"price", Kind::Object},
    {"finalValueFee", Kind::Object}, {"itemCost", Kind::Object},      {"transactionID", Kind::Object},
    {"userID", Kind::Object},        {"date", Kind::Object},          {"paymentInstructionSend", Kind::Flag},
    {"paid", Kind::Flag},            {"shipped", Kind::Flag},         {"feedbackGiven", Kind::Flag},
    {"trackingNumber", Kind::Object}, {"shippingServiceCode", Kind::Object}, {"feedbackID", Kind::Object},
    {"quantityPurchased", Kind::Integer}, {"feedbackReceived", Kind::Flag}, {"shippingInsuranceCost", Kind::Object},
    {"shippingService", Kind::Object}, {"shippingServiceCost", Kind::Object}, {"actualShippingCost", Kind::Object},
    {"shippedTime", Kind::Object},   {"paidTime", Kind::Object},      {"sku", Kind::Object},
};

}  // namespace

std::optional<std::string> LKEbayItemTransaction::storedText(std::string_view key) const { return text(stored(key)); }

// Replaces each '.' with the locale's decimal separator; with a comma, "12.50" becomes "12,50".
// The text isn't parsed as a number, so its digits stay as they are.
std::optional<std::string> LKEbayItemTransaction::localizedDecimalStringFromLKString(
    const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // The separator of the process's locale, as its formatter writes one and a half.
    thread_local const std::string separator = [] {
        auto formatter = plat::NumberFormatter::decimal("0.0");
        std::string text = formatter ? formatter->format(1.5) : "1.5";
        // Removing the first and last byte of the formatted 1.5 leaves the separator: "1,5" gives
        // ",". It is kept as a string because it may take more than one byte. Each thread works it
        // out once, so a later change of locale isn't noticed there.
        return text.size() > 2 ? text.substr(1, text.size() - 2) : std::string(".");
    }();
    if (separator == ".") return value;
    std::string out;
    for (char c : *value) {
        if (c == '.') {
            out += separator;
        } else {
            out += c;
        }
    }
    return out;
}

// The carrier name is kept under shippingService, the key that is also archived. Passing nullopt
// clears it.
void LKEbayItemTransaction::setShippingCarrierName(const std::optional<std::string>& name) {
    setValue("shippingService", name ? Value(*name) : Value());
}

// Never refuses the deletion; it uses the check to remove an order that would be left without
// sales.
bool LKEbayItemTransaction::validateForDelete(QFError*) {
    auto order = stored("order").objectAs<plat::cd::ManagedObject>();
    if (!order) return true;
    auto transactions = order->valueForKey("transactions");
    // The count is taken while this sale is still linked, so 1 means it is the last. With two
    // sales the order stays.
    if (transactions.array() && transactions.array()->size() == 1) {
        if (auto context = managedObjectContext()) context->deleteObject(order);
        setValue("order", Value());
    }
    return true;
}

// Objects and flags are read through valueForKey, so a sku found only on the product or item is
// archived without being stored in this sale. After decoding it is the new sale's own sku.
void LKEbayItemTransaction::encodeWithCoder(plat::KeyedArchiver& coder) const {
    for (const auto& k : kArchivedKeys) {
        if (k.kind == Kind::Flag) {
            coder.encodeBool(valueForKey(k.key).boolValue(), k.key);
        } else if (k.kind == Kind::Integer) {
            // This writes quantityPurchased whatever the key is called, so a second Integer key in
            // the table would need its own getter here.
            coder.encodeInteger(quantityPurchased(), k.key);
        } else {
            coder.encodeObject(valueForKey(k.key), k.key);
        }
    }
}

Value LKEbayItemTransaction::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto t = lk6::insertForCoding<LKEbayItemTransaction>(coder, "ItemTransaction",
                                                         "missing managedObjectcontext for LKEbayItemTransaction");
    // Without an inserted row there is nothing to fill, and the caller gets a nil value.
    if (!t) return {};
    for (const auto& k : kArchivedKeys) {
        if (k.kind == Kind::Flag) {
            // Flags and the quantity go through setScalar because their archive keys differ from
            // their columns: "paid" is stored in xPaid. Object keys are stored under their own
            // names.
            t->setScalar(k.key, Value(coder.decodeBoolForKey(k.key)));
        } else if (k.kind == Kind::Integer) {
            t->setScalar(k.key, Value(static_cast<long long>(coder.decodeIntegerForKey(k.key))));
        } else {
            t->setValue(k.key, coder.decodeObjectForKey(k.key));
        }
    }
    return Value(t);
}
