// One sale of an old item: buyer, money texts, payment and shipping state, and the order, address and PayPal
// transaction it belongs to.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

class LKEbayItemTransaction : public LKManagedObject, public plat::KeyedCoding {
public:
    using LKManagedObject::LKManagedObject;
    using RowPtr = std::shared_ptr<plat::cd::ManagedObject>;

    int64_t quantityPurchased() const { return stored("xQuantityPurchased").int64Value(); }
    bool feedbackGiven() const { return stored("xFeedbackGiven").boolValue(); }
    bool feedbackReceived() const { return stored("xFeedbackReceived").boolValue(); }
    bool paid() const { return stored("xPaid").boolValue(); }
    bool paymentInstructionSend() const { return stored("xPaymentInstructionSend").boolValue(); }
    bool shipped() const { return stored("xShipped").boolValue(); }
    /// Stores the flag of that name ("paid", "shipped", ...) or the purchased quantity.
    void setScalar(std::string_view key, const plat::Value& value);

    /// The stored SKU; else the inventory product's, else the item's, which is then stored.
    std::optional<std::string> sku();
    /// The address of the order when there is one, else the transaction's own.
    RowPtr buyerAddress() const;
    /// The order's shipping-hub address when there is one, else the buyer address.
    RowPtr shipToAddress() const;
    bool hasGPSAddress() const;
    /// The name of the buyer address, else the stored name.
    std::optional<std::string> buyerName() const;
    /// "name (userID)", or the user ID without a name.
    std::optional<std::string> nameAndUserID() const;
    std::optional<std::string> nameOrUserID() const;
    /// Street, reference, city, postal code and state each followed by ",", then the country name.
    static std::string combinedAddressStringFromAdress(const RowPtr& address);
    std::string combinedBuyerAddress() const { return combinedAddressStringFromAdress(buyerAddress()); }
    /// The compact label text of an address, read by field name; nil when the address lacks street, city or postal
    /// code. The organisation model supplies it at start-up; until then every address text is nil.
    using AddressStringFormatter = std::function<std::optional<std::string>(const sdb::KeyValueCoding& address)>;
    static void setAddressStringFormatter(AddressStringFormatter formatter);
    /// The compact label text of the address, with the transaction's stored name in place of a missing address
    /// name; nil for no address. addressStringFromAddress:
    std::optional<std::string> addressStringFromAddress(const RowPtr& address) const;
    std::optional<std::string> buyerAddressString() const { return addressStringFromAddress(buyerAddress()); }
    std::optional<std::string> shipToAddressString() const { return addressStringFromAddress(shipToAddress()); }
    /// The PayPal fee as "%.2lf" text; nil when it is 0.
    std::optional<std::string> paypalFee() const;

    /// The argument with every "." replaced by the decimal separator of the current locale's number format.
    /// localizedDecimalStringFromLKString:
    static std::optional<std::string> localizedDecimalStringFromLKString(const std::optional<std::string>& text);
    std::optional<std::string> priceScript() const { return localizedDecimalStringFromLKString(storedText("price")); }
    std::optional<std::string> finalValueFeeScript() const {
        return localizedDecimalStringFromLKString(storedText("finalValueFee"));
    }
    plat::Value dateScript() const { return stored("date"); }

    /// The carrier name held in memory (never stored); its setter stores the shipping service instead.
    const std::optional<std::string>& shippingCarrierName() const { return shippingCarrierName_; }
    void setShippingCarrierName(const std::optional<std::string>& name);
    /// The deletion check: when the transaction is the only one of its order, the order is deleted with it.
    /// validateForDelete:
    bool validateForDelete(QFError* error = nullptr);
    void didTurnIntoFault() override { shippingCarrierName_.reset(); }

    /// Inserts the transaction's own address row.
    void awakeFromInsert() override;

    // Keyed coding ("LKEbayItemTransaction", 24 keys; the SKU through its fallback).
    std::vector<std::string> archivedClassNames() const override {
        return {"LKEbayItemTransaction", "NSManagedObject", "NSObject"};
    }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// A new transaction of the context for coding with the archived values. initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    std::optional<std::string> storedText(std::string_view key) const;
    std::optional<std::string> shippingCarrierName_;
};
