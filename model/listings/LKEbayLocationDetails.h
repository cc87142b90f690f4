// LKEbayLocationDetails: where the item of a listing is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Item location of an eBay listing; a sync child of the listing.
class LKEbayLocationDetails : public sdb::Record<LKEbayLocationDetails, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    int64_t countryID() const { return countryID_; }
    void setCountryID(int64_t v) { assign<&LKEbayLocationDetails::setCountryID>(countryID_, v); }
    /// Free text.
    std::optional<std::string> location() const { return location_; }
    void setLocation(std::optional<std::string> v) { assign<&LKEbayLocationDetails::setLocation>(location_, std::move(v)); }
    bool useZipPostalCode() const { return useZipPostalCode_; }
    void setUseZipPostalCode(bool v) { assign<&LKEbayLocationDetails::setUseZipPostalCode>(useZipPostalCode_, v); }
    std::optional<std::string> zipPostalCode() const { return zipPostalCode_; }
    void setZipPostalCode(std::optional<std::string> v) { assign<&LKEbayLocationDetails::setZipPostalCode>(zipPostalCode_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayLocationDetails::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    /// The location, then ", " and the postal code when it is in use; never nil. localizedDescription
    std::string localizedDescription() const;

private:
    int64_t countryID_ = 0;
    std::optional<std::string> location_;
    bool useZipPostalCode_ = false;
    std::optional<std::string> zipPostalCode_;
    std::optional<std::string> synchContainerStorageKey_;
};
