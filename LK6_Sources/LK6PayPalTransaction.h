// A PayPal payment of the previous version: money values as numbers with their currencies, the payer's address in a
// linked Address row, and the items paid for as eBay item IDs and as links to item transactions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedUnarchiver.h"

inline constexpr const char* kLKPayPalTransactionsChangedNotification = "PayPalTransactionsChanged";

/// Entity "PayPalTransaction".
class LK6PayPalTransaction : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;
    using RowPtr = std::shared_ptr<plat::cd::ManagedObject>;

    /// Inserts the payment's own address row.
    void awakeFromInsert() override;

    int64_t quantity() const { return stored("xQuantity").int64Value(); }
    void setQuantity(int64_t v) { setValue("xQuantity", plat::Value(static_cast<long long>(v))); }
    plat::Value quantityNumber() const { return stored("xQuantity"); }
    bool isNew() const { return stored("xIsNew").boolValue(); }
    void setIsNew(bool v) { setValue("xIsNew", plat::Value(v)); }
    void setNew(bool v) { setIsNew(v); }
    /// The name of the unread indicator when the payment is new (readStateIndicatorImage).
    std::optional<std::string> readStateIndicatorImageName() const {
        return isNew() ? std::optional<std::string>("unreadMessage") : std::nullopt;
    }
    bool deleted() const { return stored("xDeleted").boolValue(); }
    void setDeleted(bool v) { setXDeleted(plat::Value(v)); }
    /// Stores the flag, then posts "PayPalTransactionsChanged" with no object.
    void setXDeleted(const plat::Value& flag);
    double feeAmount() const { return stored("xFeeAmount").doubleValue(); }
    double grossAmount() const { return stored("xGrossAmount").doubleValue(); }
    double taxAmount() const { return stored("xTaxAmount").doubleValue(); }
    void setFeeAmount(double v) { setValue("xFeeAmount", plat::Value(v)); }
    void setGrossAmount(double v) { setValue("xGrossAmount", plat::Value(v)); }
    void setTaxAmount(double v) { setValue("xTaxAmount", plat::Value(v)); }
    plat::Value feeAmountNumber() const { return stored("xFeeAmount"); }
    plat::Value grossAmountNumber() const { return stored("xGrossAmount"); }
    plat::Value taxAmountNumber() const { return stored("xTaxAmount"); }

    /// The old item paid for: the item of a linked item transaction, else the first auction among `itemIDs`
    /// (whose sale to this buyer is then linked); nullptr when none is found.
    RowPtr auction();
    /// The eBay item ID of auction().
    plat::Value itemID();

    // The payer's address, on the linked Address row.
    plat::Value cityName() const { return addressValue("city"); }
    plat::Value countryName() const { return addressValue("countryName"); }
    plat::Value stateOrProvince() const { return addressValue("stateOrProvince"); }
    plat::Value postalCode() const { return addressValue("postalCode"); }
    plat::Value street1() const { return addressValue("street"); }
    plat::Value street2() const { return addressValue("street2"); }
    void setCityName(const plat::Value& v) { setAddressValue("city", v); }
    void setCountryName(const plat::Value& v) { setAddressValue("countryName", v); }
    void setStateOrProvince(const plat::Value& v) { setAddressValue("stateOrProvince", v); }
    void setPostalCode(const plat::Value& v) { setAddressValue("postalCode", v); }
    void setStreet1(const plat::Value& v) { setAddressValue("street", v); }
    void setStreet2(const plat::Value& v) { setAddressValue("street2", v); }

    plat::Value valueForKey(std::string_view key) const override;

    /// A new payment of the context for coding ("LK6PayPalTransaction"): new unless the archive says otherwise,
    /// never deleted; "itemIDs", or the older single "itemID". initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    plat::Value addressValue(const char* key) const;
    void setAddressValue(const char* key, const plat::Value& v);
};
