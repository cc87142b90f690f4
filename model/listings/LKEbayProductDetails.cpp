// LKEbayProductDetails: its property table.
#include "model/listings/LKEbayProductDetails.h"

// Supplies the record layer with the description of the catalogue product record: its property
// names, the accessors behind them, its parent class and the sync child protocol. The description
// is created on the first call and the same object is returned from then on.
const sdb::ClassInfo& LKEbayProductDetails::classInfo() {
    using C = LKEbayProductDetails;
    // Each row needs a getter and setter of the same property; the table is a compile-time
    // constant with static lifetime, so it outlives the call.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::listWithProductID, &C::setListWithProductID>("listWithProductID"),
        sdb::prop<&C::productID, &C::setProductID>("productID"),
        sdb::prop<&C::prefilledDetailsURL, &C::setPrefilledDetailsURL>("prefilledDetailsURL"),
        sdb::prop<&C::prefilledTitle, &C::setPrefilledTitle>("prefilledTitle"),
        sdb::prop<&C::includeAdditionalInformation, &C::setIncludeAdditionalInformation>("includeAdditionalInformation"),
        sdb::prop<&C::prefilledPhotoURL, &C::setPrefilledPhotoURL>("prefilledPhotoURL"),
        sdb::prop<&C::includeStockPhoto, &C::setIncludeStockPhoto>("includeStockPhoto"),
        sdb::prop<&C::useStockPhotoURLAsGallery, &C::setUseStockPhotoURLAsGallery>("useStockPhotoURLAsGallery"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayProductDetails", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}
