// Registration of the listing model's record classes.
#include "model/listings/LKListingClasses.h"

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SynchClassHooks.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKAutorestartOptions.h"
#include "model/listings/LKEbayBestOfferOptions.h"
#include "model/listings/LKEbayBuyerRequirements.h"
#include "model/listings/LKEbayDepositOptions.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKEbayDesignSettings.h"
#include "model/listings/LKEbayItemSpecific.h"
#include "model/listings/LKEbayLiveListingsDetails.h"
#include "model/listings/LKEbayLocationDetails.h"
#include "model/listings/LKEbayPaymentOptions.h"
#include "model/listings/LKEbayProductDetails.h"
#include "model/listings/LKEbayReturnDetails.h"
#include "model/listings/LKEbayShippingOptions.h"
#include "model/listings/LKEbayShippingService.h"
#include "model/listings/LKEbayTaxDetails.h"
#include "model/listings/LKEbayVariation.h"
#include "model/listings/LKLibraryImage.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListing.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKYouTubeVideo.h"

namespace lk {

namespace {

// Turns one list of record classes into both the registration calls and the table of class infos
// with factories, so the two cannot drift apart. A class joins the model by being added to the
// Classes alias; it needs a static classInfo() and a create() that accepts a context alone.
// registerListingClasses() runs the registration and then adds the synch hook for library images,
// while listingClasses() builds its table on first use.
template <class... T>
struct ClassList {
    // The fold over the comma operator registers the classes one after another, in the order of
    // the list.
    static void registerAll() { (sdb::ClassRegistry::shared().registerClass<T>(), ...); }
    static std::vector<ListingClass> infos() {
        // The lambda captures nothing, so it converts to the plain function pointer that
        // ListingClass stores. Each expansion has its own T, and the result is widened to
        // SDBObject so that all factories share one signature.
        return {ListingClass{&T::classInfo(), [](const std::shared_ptr<SDBContext>& context) {
            return std::shared_ptr<SDBObject>(T::create(context));
        }}...};
    }
};

using Classes = ClassList<LKAmount, LKListing, LKListingImage, LKLibraryImage, LKEbayDepositOptions,
                          LKAutorestartOptions, LKEbayBuyerRequirements, LKEbayLocationDetails, LKEbayDesignSettings,
                          LKEbayProductDetails, LKEbayPaymentOptions, LKEbayBestOfferOptions, LKEbayReturnDetails,
                          LKEbayTaxDetails, LKYouTubeVideo, LKEbayShippingOptions, LKEbayShippingService,
                          LKEbayLiveListingsDetails, LKEbayItemSpecific, LKEbayVariation, LKEbayListing, LKInventoryItem>;

}  // namespace

void registerListingClasses() {
    Classes::registerAll();
    // A library image is synchronised on its own, without a container.
    synch::registerSynchClassHooks("LKLibraryImage", {.keysExcludedFromHashing = {}, .markDirtyWithoutSynchContainerStorageKey = true});
}

const std::vector<ListingClass>& listingClasses() {
    // Built once, on the first call; the returned reference stays valid for later callers.
    static const std::vector<ListingClass> classes = Classes::infos();
    return classes;
}

}  // namespace lk
