// LKEbayProductDetails: the catalogue product a listing is listed with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// eBay catalogue product of an eBay listing; a sync child of the listing.
class LKEbayProductDetails : public sdb::Record<LKEbayProductDetails, SDBObject> {
public:
    // Returns a reference to one shared description, so callers neither own nor copy it.
    static const sdb::ClassInfo& classInfo();

    // Independent of `productID`: setting or clearing the ID leaves this flag alone, so code that
    // changes one must decide about the other.
    bool listWithProductID() const { return listWithProductID_; }
    // Like the other setters, this one writes through `assign` and names itself as the template
    // argument. The property table refers to the same setter, so keep both in step when renaming,
    // and don't write the field directly.
    void setListWithProductID(bool v) { assign<&LKEbayProductDetails::setListWithProductID>(listWithProductID_, v); }
    std::optional<std::string> productID() const { return productID_; }
    // Taken by value and moved on, so a caller can hand over a temporary without a further copy of
    // the text. Passing `std::nullopt` clears the ID.
    void setProductID(std::optional<std::string> v) { assign<&LKEbayProductDetails::setProductID>(productID_, std::move(v)); }
    // Returned by value: changing the result doesn't change the record.
    std::optional<std::string> prefilledDetailsURL() const { return prefilledDetailsURL_; }
    void setPrefilledDetailsURL(std::optional<std::string> v) { assign<&LKEbayProductDetails::setPrefilledDetailsURL>(prefilledDetailsURL_, std::move(v)); }
    std::optional<std::string> prefilledTitle() const { return prefilledTitle_; }
    void setPrefilledTitle(std::optional<std::string> v) { assign<&LKEbayProductDetails::setPrefilledTitle>(prefilledTitle_, std::move(v)); }
    bool includeAdditionalInformation() const { return includeAdditionalInformation_; }
    void setIncludeAdditionalInformation(bool v) { assign<&LKEbayProductDetails::setIncludeAdditionalInformation>(includeAdditionalInformation_, v); }
    std::optional<std::string> prefilledPhotoURL() const { return prefilledPhotoURL_; }
    void setPrefilledPhotoURL(std::optional<std::string> v) { assign<&LKEbayProductDetails::setPrefilledPhotoURL>(prefilledPhotoURL_, std::move(v)); }
    bool includeStockPhoto() const { return includeStockPhoto_; }
    void setIncludeStockPhoto(bool v) { assign<&LKEbayProductDetails::setIncludeStockPhoto>(includeStockPhoto_, v); }
    // Not tied to `includeStockPhoto` here; either flag can be set without the other.
    bool useStockPhotoURLAsGallery() const { return useStockPhotoURLAsGallery_; }
    void setUseStockPhotoURLAsGallery(bool v) { assign<&LKEbayProductDetails::setUseStockPhotoURLAsGallery>(useStockPhotoURLAsGallery_, v); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayProductDetails::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

private:
    // A new record starts with all four flags off and with its texts absent.
    bool listWithProductID_ = false;
    // Absent and empty are different states: `std::nullopt` means no ID was set, while "" is a
    // value.
    std::optional<std::string> productID_;
    std::optional<std::string> prefilledDetailsURL_;
    std::optional<std::string> prefilledTitle_;
    bool includeAdditionalInformation_ = false;
    std::optional<std::string> prefilledPhotoURL_;
    bool includeStockPhoto_ = false;
    bool useStockPhotoURLAsGallery_ = false;
    std::optional<std::string> synchContainerStorageKey_;
};
