// LKEbayBuyerRequirements: the buyers a listing blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Buyer requirements of an eBay listing; a sync child of the listing.
class LKEbayBuyerRequirements : public sdb::Record<LKEbayBuyerRequirements, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    /// Block buyers in countries the listing does not ship to.
    bool requireShipToCountry() const { return requireShipToCountry_; }
    void setRequireShipToCountry(bool v) { assign<&LKEbayBuyerRequirements::setRequireShipToCountry>(requireShipToCountry_, v); }
    bool limitUnpaidItemStrikes() const { return limitUnpaidItemStrikes_; }
    void setLimitUnpaidItemStrikes(bool v) { assign<&LKEbayBuyerRequirements::setLimitUnpaidItemStrikes>(limitUnpaidItemStrikes_, v); }
    /// Months.
    int64_t maximumUnpaidItemStrikesPeriod() const { return maximumUnpaidItemStrikesPeriod_; }
    void setMaximumUnpaidItemStrikesPeriod(int64_t v) { assign<&LKEbayBuyerRequirements::setMaximumUnpaidItemStrikesPeriod>(maximumUnpaidItemStrikesPeriod_, v); }
    int64_t maximumUnpaidItemStrikesCount() const { return maximumUnpaidItemStrikesCount_; }
    void setMaximumUnpaidItemStrikesCount(int64_t v) { assign<&LKEbayBuyerRequirements::setMaximumUnpaidItemStrikesCount>(maximumUnpaidItemStrikesCount_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayBuyerRequirements::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// The active requirements joined with ", "; "" when none is active. localizedDescription
    std::string localizedDescription() const;

private:
    bool requireShipToCountry_ = false;
    bool limitUnpaidItemStrikes_ = false;
    int64_t maximumUnpaidItemStrikesPeriod_ = 0;
    int64_t maximumUnpaidItemStrikesCount_ = 0;
    std::optional<std::string> synchContainerStorageKey_;
};
