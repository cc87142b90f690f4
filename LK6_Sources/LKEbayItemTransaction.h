// One sale of an old item: buyer, money texts, payment and shipping state, and the order, address and PayPal
// transaction it belongs to.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"

class LKEbayItemTransaction : public LKManagedObject {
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
    /// The PayPal fee as "%.2lf" text; nil when it is 0.
    std::optional<std::string> paypalFee() const;

    /// Inserts the transaction's own address row.
    void awakeFromInsert() override;

    plat::Value valueForKey(std::string_view key) const override;

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
};
