// Taking over another old item's values: every listing value through the receiver's setters, pictures and
// variations by reusing the receiver's rows.
#include <algorithm>
#include <string_view>

#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKRows.h"
#include "LK6_Sources/LKVariation.h"
#include "platform/QFError.h"
#include "platform/SystemLog.h"

using plat::Value;

namespace {

// The values copied by name, in copying order, between the named steps of takeValuesFromItem.
constexpr std::string_view kBeforeShipping[] = {
    "itemDescriptionString", "counterType", "countryID", "useStartingBid", "convertDescriptionToHTML",
    "convertMarkdownToHTML", "shippingOptions"};
// "category" and "category2" must be copied before the cached category names and paths of
// kBeforeVariations, because their setters clear those caches.
constexpr std::string_view kBeforeImages[] = {
    "taxStateOrSystem", "dispatchTimeMax", "startedAuctionItemIDs", "includeStockPhoto", "includeAdditionalInformation",
    "taxOrVatPercent", "buyItNowPrice", "reservePrice", "cachedImageValid", "designTemplatePath", "category",
    "category2", "endTime", "startTime", "itemState", "title", "minimumBid", "itemCost", "quantity", "useQuantity",
    "duration", "privateAuction", "siteID", "region"};
constexpr std::string_view kLocationCurrencyPayment[] = {"location", "currency", "paymentOptions"};
// Order matters within this list too: setting "attributeSets" clears "cachedAttributeSetNames",
// and setting "charityID" clears "cachedCharityName", so both caches follow their source and are
// filled again.
constexpr std::string_view kBeforeVariations[] = {
    "itemID", "payPalAddress", "subTitle", "buyItNow", "useReservePrice", "useScheduleTime", "ebayScheduleTime",
    "attributeSets", "privateComment", "photoDisplayType", "photoWatermarkType", "useStoreListing",
    "storeCategoryIdentifier", "storeCategory2Identifier", "cachedAttributeSetNames", "cachedCategoryPath",
    "cachedCategory2Path", "cachedCategoryName", "cachedCategory2Name", "listingFee", "checkoutInstructions",
    "useDesignTemplate", "designTemplateIdentifier", "currentBid", "buyer", "buyerEmailAddress",
    "unansweredQuestionsCount", "bidCount", "hitCount", "quantitySold", "useVAT", "taxIncludesShipping", "useBestOffer",
    "autoAcceptBestOffer", "autoAcceptBestOfferPrice", "autoDeclineBestOffer", "autoDeclineBestOfferPrice",
    "listWithProductID", "galleryStockPhoto", "productID", "prefilledTitle", "prefilledPhotoURL",
    "prefilledDetailsURL", "productBarCode", "useInventoryQuantityInAutorelist", "autoPay", "useZipPostalCode",
    "zipPostalCode", "buyerNeedsPayPalAccount", "requireShipToCountry", "requireMinimumFeedback",
    "requiredMinimumFeedback", "limitUnpaidItemStrikes", "maximumUnpaidItemStrikesCount",
    "maximumUnpaidItemStrikesPeriod", "getItFast", "useDispatchTimeMax", "startedAccountID", "watchCount", "useSKU",
    "sku", "designLayoutName", "alwaysKeepRunning", "enableAutorestartWarning", "charityID", "cachedCharityName",
    "donationPercentage", "customItemSpecifics", "useDeposit", "depositAmount", "hoursToDeposit", "daysToFullPayment",
    "skypeID", "useSkypeChat", "useSkypeVoice", "videos", "videoPreferences", "returnPolicyAccepted",
    "returnPolicyDescription", "returnPolicyReturnsWithinOption", "returnPolicyShippingCostPaidByOption",
    "returnPolicyRefundOption", "returnPolicyRestockingFeeOption", "holidayReturnsOffered", "listAsClassifiedAd",
    "designProperties", "userProperties", "conditionID", "lotSize", "useLotSize", "useCODCost", "codCostAmount",
    "conditionDescription"};
constexpr std::string_view kProfiles[] = {"paymentProfileID", "returnPolicyProfileID", "shippingProfileID"};

}  // namespace

// Copying through this method is refused with an error; takeValuesFromItem is the way to carry
// values to another item.
void LKEbayItem::copyWithZone() const {
    qf::raiseInconsistency("We should decide what to do here. do we need the item in the database?");
}

namespace {

/// Copies one value by name: the collection values and those with typed setters go through them.
void copyValue(LKEbayItem& to, LKEbayItem& from, std::string_view key) {
    // Options travel as ids and are looked up again for the receiver's context, so no option row
    // of the source is linked directly.
    if (key == "listingEnhancements") return to.setListingEnhancements(from.listingEnhancements());
    if (key == "paymentOptions") return to.setPaymentOptions(from.paymentOptions());
    // A list that cannot be read is copied as an empty one.
    if (key == "startedAuctionItemIDs") return to.setStartedAuctionItemIDs(from.startedAuctionItemIDs().value_or(std::vector<std::string>{}));
    // This is a member of the item object and is assigned directly, not through a key.
    if (key == "cachedImageValid") {
        to.cachedImageValid = from.cachedImageValid;
        return;
    }
    if (key == "itemDescriptionString") {
        auto text = from.itemDescriptionString();
        // The setter stores the RTF together with the plain text made from it, so both stay in
        // step on the receiver.
        return to.setItemDescriptionString(text ? std::make_shared<plat::AttributedString>(*text) : nullptr);
    }
    if (key == "shippingOptions") {
        auto options = from.valueForKey("shippingOptions").objectAs<LKItemShippingOptions>();
        // A copy is stored, so that later changes to the options of one item do not show in the
        // other.
        return to.setValueForKey(key, options ? Value(options->copy()) : Value());
    }
    // Going through setValueForKey keeps the side effects of the setters: "minimumBid", for
    // instance, also writes "minimumBidAsNumber".
    to.setValueForKey(key, from.valueForKey(key));
}

}  // namespace

// Overwrites the receiver's values in a fixed order that the setters depend on. Pictures and
// variations are touched only when asked for; otherwise the receiver keeps its own.
void LKEbayItem::takeValuesFromItem(LKEbayItem& source, bool duplicateImages, bool duplicateVariations) {
    copyValue(*this, source, "listingEnhancements");
    // "convertDescriptionToHTML" comes before "convertMarkdownToHTML" here, since switching the
    // latter on switches the former off.
    for (auto key : kBeforeShipping) copyValue(*this, source, key);
    for (auto key : kBeforeImages) copyValue(*this, source, key);
    for (auto key : kLocationCurrencyPayment) copyValue(*this, source, key);
    if (duplicateImages) takeImageValuesFromItem(source);
    for (auto key : kBeforeVariations) copyValue(*this, source, key);
    if (duplicateVariations) takeVariationValuesFromItem(source);
    for (auto key : kProfiles) copyValue(*this, source, key);
    // Comes last because it checks the prices as the steps above have left them.
    takeValuesFromItemAddition(source);
}

// Fills the receiver's picture rows from the source's, inserts rows when they run out and deletes
// what is left over. With 3 rows here and 2 in the source, two are reused and one is deleted; with
// 1 and 2, one is reused and one inserted.
void LKEbayItem::takeImageValuesFromItem(LKEbayItem& source) {
    auto context = managedObjectContext();
    if (!context) return;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    // The product's pictures are left out on both sides, so they are neither overwritten nor
    // deleted.
    lk6::Rows pool = imagesIncludingProductImages(false).value_or(Objects{});
    auto gallery = source.valueForKey("galleryImage").objectAs<plat::cd::ManagedObject>();
    for (const auto& from : source.imagesIncludingProductImages(false).value_or(Objects{})) {
        std::shared_ptr<plat::cd::ManagedObject> image;
        if (!pool.empty()) {
            image = pool.back();
            pool.pop_back();
        } else {
            image = context->insertNewObjectForEntityForName("EbayImage");
        }
        auto to = std::dynamic_pointer_cast<LKEbayImage>(image);
        auto original = std::dynamic_pointer_cast<LKEbayImage>(from);
        if (to && original) to->takeValuesFromImage(*original);
        // Needed for inserted rows, which belong to no item yet; reused rows have this owner
        // already.
        image->setValue("item", Value(self));
        // The gallery picture must be the receiver's own row, so the counterpart of the source's
        // gallery row is set, not that row itself.
        if (from == gallery) setValue("galleryImage", Value(image));
    }
    for (const auto& left : pool) context->deleteObject(left);
}

// Works with a pool as takeImageValuesFromItem does, but takes the rows of both items straight
// from the relationship, without sorting them.
void LKEbayItem::takeVariationValuesFromItem(LKEbayItem& source) {
    auto context = managedObjectContext();
    if (!context) return;
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    lk6::Rows pool = lk6::rowsOf(value("variations"));
    for (const auto& from : lk6::rowsOf(source.valueForKey("variations"))) {
        std::shared_ptr<plat::cd::ManagedObject> variation;
        if (!pool.empty()) {
            variation = pool.back();
            pool.pop_back();
        } else {
            variation = context->insertNewObjectForEntityForName("Variation");
        }
        auto to = std::dynamic_pointer_cast<LKVariation>(variation);
        auto original = std::dynamic_pointer_cast<LKVariation>(from);
        if (to && original) to->takeValuesFromVariation(*original);
        variation->setValue("item", Value(self));
    }
    // More rows than the source has would otherwise stay behind as variations the source does not
    // know.
    for (const auto& left : pool) context->deleteObject(left);
}

void LKEbayItem::takeValuesFromItemAddition(LKEbayItem& source) {
    // Without RTF in the source, itemDescriptionString gives an empty text, so the receiver ends
    // up with the RTF of an empty text.
    if (!source.itemDescriptionRTFData()) {
        auto text = source.itemDescriptionString();
        setItemDescriptionString(text ? std::make_shared<plat::AttributedString>(*text) : nullptr);
    }
    for (const char* key : {"minimumBid", "buyItNowPrice", "reservePrice"}) {
        auto current = value(key);
        // Only prices held as numbers are converted; texts and nil stay as they are.
        if (!current.number()) continue;
        plat::logf(std::string("found NSDecimalNumber for ") + key + " for item %@", value("uniqueID"));
        // Stores the price as text again through the setter, which rewrites the number shadow from
        // that text as well.
        setValueForKey(key, Value(current.number()->description()));
    }
}
