// LKEbayTaxDetails: the sales tax or VAT of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Tax settings of an eBay listing; a sync child of the listing. A nil set by name for the percentage stores 0.0.
class LKEbayTaxDetails : public sdb::Record<LKEbayTaxDetails, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> taxStateOrSystem() const { return taxStateOrSystem_; }
    void setTaxStateOrSystem(std::optional<std::string> v) { assign<&LKEbayTaxDetails::setTaxStateOrSystem>(taxStateOrSystem_, std::move(v)); }
    float taxOrVatPercent() const { return taxOrVatPercent_; }
    void setTaxOrVatPercent(float v) { assign<&LKEbayTaxDetails::setTaxOrVatPercent>(taxOrVatPercent_, v); }
    bool shippingIncludedInTax() const { return shippingIncludedInTax_; }
    void setShippingIncludedInTax(bool v) { assign<&LKEbayTaxDetails::setShippingIncludedInTax>(shippingIncludedInTax_, v); }
    bool useVAT() const { return useVAT_; }
    void setUseVAT(bool v) { assign<&LKEbayTaxDetails::setUseVAT>(useVAT_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayTaxDetails::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

private:
    std::optional<std::string> taxStateOrSystem_;
    float taxOrVatPercent_ = 0.0f;
    bool shippingIncludedInTax_ = false;
    bool useVAT_ = false;
    std::optional<std::string> synchContainerStorageKey_;
};
