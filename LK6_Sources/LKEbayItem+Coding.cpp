// The old item in a file of exported items: its keys with their kinds, the defaults and migrations of older
// archives, and the writer that defines what the reader finds.
#include <algorithm>
#include <cmath>

#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKEbayItemContainer.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKRows.h"
#include "LK6_Sources/LKVariation.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"

using plat::Value;

namespace {

/// How a key is read from the archive and checked.
enum class Kind { Data, String, Integer, Boolean, Number, Array, Dictionary, Object };

// One row drives both directions: readKey and encodeWithCoder pick the coder call from the kind.
// The archive name stays the same even where the item's accessor differs, so "SKU" in the archive
// is read into and written from "sku".
struct ArchivedKey {
    // The archive's spelling. decodeKeys and encodeWithCoder also compare it by name for their
    // special cases, so renaming a row means changing those branches too, and items exported under
    // the old name would no longer be found.
    const char* key;
    Kind kind;
    const char* setter;  // the accessor name the value is stored through; nullptr: the key itself
};

// The item's keys in reading order. Keys stored through a typed setter of their own are handled by name in
// storeArchivedValue.
constexpr ArchivedKey kItemKeys[] = {
    {"itemDescriptionRTFData", Kind::Data, nullptr},
    {"taxOrVatPercent", Kind::String, nullptr},
    {"buyItNowPrice", Kind::String, nullptr},
    {"reservePrice", Kind::String, nullptr},
    {"designTemplatePath", Kind::String, nullptr},
    {"category", Kind::Integer, nullptr},
    {"category2", Kind::Integer, nullptr},
    {"endTime", Kind::String, nullptr},
    {"startTime", Kind::String, nullptr},
    {"itemState", Kind::Number, nullptr},
    {"title", Kind::String, nullptr},
    {"itemCost", Kind::String, nullptr},
    {"quantity", Kind::Integer, nullptr},
    {"useQuantity", Kind::Boolean, nullptr},
    {"duration", Kind::Integer, nullptr},
    {"privateAuction", Kind::Boolean, nullptr},
    {"siteID", Kind::Integer, nullptr},
    {"region", Kind::Integer, nullptr},
    {"location", Kind::String, nullptr},
    {"currency", Kind::Integer, nullptr},
    {"paymentOptions", Kind::Array, nullptr},
    {"itemID", Kind::String, nullptr},
    {"payPalAddress", Kind::String, nullptr},
    {"subTitle", Kind::String, nullptr},
    {"buyItNow", Kind::Boolean, nullptr},
    {"useReservePrice", Kind::Boolean, nullptr},
    {"useScheduleTime", Kind::Boolean, nullptr},
    {"ebayScheduleTime", Kind::String, nullptr},
    {"attributeSets", Kind::Dictionary, nullptr},
    {"privateComment", Kind::Data, nullptr},
    {"photoDisplayType", Kind::Integer, nullptr},
    {"photoWatermarkType", Kind::Number, nullptr},
    {"useStoreListing", Kind::Boolean, nullptr},
    {"storeCategoryIdentifier", Kind::String, nullptr},
    {"storeCategory2Identifier", Kind::String, nullptr},
    {"cachedAttributeSetNames", Kind::String, nullptr},
    {"cachedCategoryPath", Kind::String, nullptr},
    {"cachedCategory2Path", Kind::String, nullptr},
    {"cachedCategoryName", Kind::String, nullptr},
    {"cachedCategory2Name", Kind::String, nullptr},
    {"listingFee", Kind::String, nullptr},
    {"checkoutInstructions", Kind::String, nullptr},
    {"useDesignTemplate", Kind::Boolean, nullptr},
    {"designTemplateIdentifier", Kind::String, nullptr},
    {"currentBid", Kind::String, nullptr},
    {"buyer", Kind::String, nullptr},
    {"buyerEmailAddress", Kind::String, nullptr},
    {"unansweredQuestionsCount", Kind::Integer, nullptr},
    {"bidCount", Kind::Integer, nullptr},
    {"hitCount", Kind::Number, nullptr},
    {"quantitySold", Kind::Integer, nullptr},
    {"useVAT", Kind::Boolean, nullptr},
    {"taxIncludesShipping", Kind::Boolean, nullptr},
    {"useBestOffer", Kind::Boolean, nullptr},
    {"autoAcceptBestOffer", Kind::Boolean, nullptr},
    {"autoAcceptBestOfferPrice", Kind::String, nullptr},
    {"autoDeclineBestOffer", Kind::Boolean, nullptr},
    {"autoDeclineBestOfferPrice", Kind::String, nullptr},
    {"listWithProductID", Kind::Boolean, nullptr},
    {"galleryStockPhoto", Kind::Boolean, nullptr},
    {"productID", Kind::String, nullptr},
    {"prefilledProductTitle", Kind::String, "prefilledTitle"},
    {"prefilledProductStockPhotoURL", Kind::String, "prefilledPhotoURL"},
    {"prefilledProductDetailsURL", Kind::String, "prefilledDetailsURL"},
    {"autoPay", Kind::Boolean, nullptr},
    {"useZipPostalCode", Kind::Boolean, nullptr},
    {"zipPostalCode", Kind::String, nullptr},
    {"transactions", Kind::Array, nullptr},
    {"buyerNeedsPayPalAccount", Kind::Boolean, nullptr},
    {"requireShipToCountry", Kind::Boolean, nullptr},
    {"requireMinimumFeedback", Kind::Boolean, nullptr},
    {"requiredMinimumFeedback", Kind::Integer, nullptr},
    {"limitUnpaidItemStrikes", Kind::Boolean, nullptr},
    {"maximumUnpaidItemStrikesCount", Kind::Integer, nullptr},
    {"maximumUnpaidItemStrikesPeriod", Kind::Integer, nullptr},
    {"getItFast", Kind::Boolean, nullptr},
    {"useDispatchTimeMax", Kind::Boolean, nullptr},
    {"startedAccountID", Kind::String, nullptr},
    {"watchCount", Kind::Integer, nullptr},
    {"useSKU", Kind::Boolean, nullptr},
    {"SKU", Kind::String, "sku"},
    {"designLayoutName", Kind::String, nullptr},
    {"alwaysKeepRunning", Kind::Boolean, nullptr},
    {"enableAutostartWarning", Kind::Boolean, "enableAutorestartWarning"},
    {"charityID", Kind::String, nullptr},
    {"cachedCharityName", Kind::String, nullptr},
    {"donationPercentage", Kind::Integer, nullptr},
    {"customItemSpecifics", Kind::Dictionary, nullptr},
    {"useDeposit", Kind::Boolean, nullptr},
    {"depositAmount", Kind::Object, nullptr},
    {"hoursToDeposit", Kind::Integer, nullptr},
    {"daysToFullPayment", Kind::Integer, nullptr},
    {"skypeID", Kind::String, nullptr},
    {"useSkypeChat", Kind::Boolean, nullptr},
    {"useSkypeVoice", Kind::Boolean, nullptr},
    {"videos", Kind::Array, nullptr},
    {"videoPreferences", Kind::Object, nullptr},
    {"returnPolicyAccepted", Kind::Boolean, nullptr},
    {"returnPolicyDescription", Kind::String, nullptr},
    {"returnPolicyReturnsWithinOption", Kind::String, nullptr},
    {"returnPolicyShippingCostPaidByOption", Kind::String, nullptr},
    {"returnPolicyRefundOption", Kind::String, nullptr},
    {"returnPolicyRestockingFeeOption", Kind::String, nullptr},
    {"holidayReturnsOffered", Kind::Boolean, nullptr},
    {"listAsClassifiedAd", Kind::Boolean, nullptr},
    {"autorestartType", Kind::Number, nullptr},
    {"designProperties", Kind::Array, nullptr},
    {"userProperties", Kind::Array, nullptr},
    {"conditionID", Kind::Integer, nullptr},
    {"productBarCode", Kind::String, nullptr},
    {"useInventoryQuantityInAutorelist", Kind::Boolean, nullptr},
    {"conditionDescription", Kind::String, nullptr},
    {"lotSize", Kind::Integer, nullptr},
    {"useLotSize", Kind::Boolean, nullptr},
    {"useCODCost", Kind::Boolean, nullptr},
    {"codCostAmount", Kind::String, nullptr},
    {"paymentProfileID", Kind::String, nullptr},
    {"returnPolicyProfileID", Kind::String, nullptr},
    {"shippingProfileID", Kind::String, nullptr},
};
// Adding or removing a row stops the build until this number is changed as well, a reminder to
// look at the by-name branches of the reader and the writer.
static_assert(std::size(kItemKeys) == 119);

// Supplies the word for the log line of checkedObject. Integer, Boolean and Object share the
// default, because hasKind accepts any value for them and so no mismatch is logged.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Data: return "data";
        case Kind::String: return "string";
        case Kind::Number: return "number";
        case Kind::Array: return "array";
        case Kind::Dictionary: return "dictionary";
        default: return "value";
    }
}

// Object accepts any value, which "depositAmount" and "videoPreferences" rely on: their rows leave
// the type open. A new kind without a case here would go unchecked as well.
bool hasKind(const Value& v, Kind kind) {
    switch (kind) {
        case Kind::Data: return v.isData();
        case Kind::String: return v.isString();
        case Kind::Number: return v.isNumber();
        case Kind::Array: return v.isArray();
        case Kind::Dictionary: return v.isDictionary();
        default: return true;
    }
}

/// The archived object of the key when it has the expected kind; anything else is logged and reads as nil, so
/// that a value of the wrong type never reaches a setter.
Value checkedObject(plat::KeyedUnarchiver& coder, const std::string& key, Kind kind) {
    Value v = coder.decodeObjectForKey(key);
    // Nil and null both become an empty Value without a log line, so callers can test the result
    // with isNil() alone to choose a default.
    if (v.isNilOrNull()) return {};
    if (hasKind(v, kind)) return v;
    plat::logf("Exported item: \"%@\" holds no %@ and is left empty", key, std::string(kindName(kind)));
    return {};
}

// Integers and booleans go through the coder's typed calls and skip checkedObject. The remaining
// kinds are checked, so a wrong type arrives at the caller as an empty Value.
Value readKey(plat::KeyedUnarchiver& coder, const ArchivedKey& k) {
    switch (k.kind) {
        case Kind::Integer: return Value(static_cast<long long>(coder.decodeIntegerForKey(k.key)));
        case Kind::Boolean: return Value(coder.decodeBoolForKey(k.key));
        default: return checkedObject(coder, k.key, k.kind);
    }
}

/// The strings of an array (other members are skipped with a log line).
std::vector<std::string> stringsOf(const Value& v, const char* key) {
    std::vector<std::string> out;
    // A value that is no array, nil included, gives an empty list instead of a failure.
    if (const auto* a = v.array()) {
        for (const auto& s : *a) {
            if (s.string()) {
                out.push_back(*s.string());
            } else {
                plat::logf("Exported item: a member of \"%@\" is no string and is skipped", std::string(key));
            }
        }
    }
    // Order and duplicates are kept: an array holding "a", 5, "a" gives "a", "a" and one log line.
    return out;
}

/// The members of an array that are objects of class T (others are skipped with a log line).
template <class T>
std::vector<std::shared_ptr<T>> objectsOf(const Value& v, const char* key) {
    std::vector<std::shared_ptr<T>> out;
    // As in stringsOf, nil or a non-array yields an empty list. A member of the wrong class costs
    // only that member, not the whole item.
    if (const auto* a = v.array()) {
        for (const auto& o : *a) {
            if (auto t = o.objectAs<T>()) {
                out.push_back(std::move(t));
            } else {
                plat::logf("Exported item: a member of \"%@\" has an unexpected class and is skipped", std::string(key));
            }
        }
    }
    return out;
}


/// The default old account of store category numbers, supplied by the import service.
std::function<std::optional<std::string>()>& defaultAccountProvider() {
    // A function-local static is built on first use, so the provider can be set during start-up
    // whatever the order in which other statics are built. An empty function means that none has
    // been set.
    static std::function<std::optional<std::string>()> provider;
    return provider;
}

}  // namespace

namespace lk6 {
// Set this before decoding starts: the provider is asked once for each item, in step 15 of
// initWithCoderAdditions. An empty function takes the provider away again.
void setDefaultOldAccountIDProvider(std::function<std::optional<std::string>()> provider) {
    defaultAccountProvider() = std::move(provider);
}
}  // namespace lk6

// MARK: reading

Value LKEbayItem::initWithCoder(plat::KeyedUnarchiver& coder) {
    // The row exists in the context before the first key is read, because the setters work on a
    // live managed object. That is why a failed read has to delete it below.
    auto item = lk6::insertForCoding<LKEbayItem>(coder, "EbayItem", "missing managedObjectcontext for LKEbayItem");
    if (!item) return {};
    try {
        item->decodeKeys(coder);
    } catch (const std::exception& e) {
        // An assertion the archive's values reach (a shipping cost beside a nil service) fails this item only.
        coder.failWithReason(std::string("an exception was raised: ") + e.what());
    }
    // Exceptions and the coder's own errors meet here, since the handler above turns an exception
    // into a coder failure. One clean-up therefore serves both.
    if (coder.failed()) {
        // Nothing half-read stays behind in the context.
        if (auto context = item->managedObjectContext()) context->deleteObject(item);
        return {};
    }
    return Value(std::static_pointer_cast<plat::cd::ManagedObject>(item));
}

// Reads the table's keys in order and then lets initWithCoderAdditions fill in the rest. The order
// matters: the additions look at values stored here, such as the duration, "itemID" and
// "listWithProductID", and overwrite some of them.
void LKEbayItem::decodeKeys(plat::KeyedUnarchiver& coder) {
    LKEbayItem* item = this;
    for (const auto& k : kItemKeys) {
        // Made a std::string so that the comparisons below compare text; comparing two const char
        // pointers would compare addresses.
        std::string key = k.key;
        Value v = readKey(coder, k);
        // Tested after the read and before the store, so the value of a failed read does not reach
        // a setter. The additions are skipped as well.
        if (coder.failed()) break;
        if (key == "paymentOptions") {
            item->setPaymentOptions(stringsOf(v, k.key));
        } else if (key == "transactions") {
            LKEbayItem::Objects transactions;
            for (auto& t : objectsOf<LKEbayItemTransaction>(v, k.key)) transactions.push_back(t);
            item->setTransactions(transactions);
        } else if (key == "videos") {
            item->setValueForKey("videos", v);
        } else if (key == "donationPercentage") {
            // Archived as an integer but held as a double: an archived 10 is stored as 10.0.
            item->setValueForKey(key, Value(static_cast<double>(v.int64Value())));
        } else if (key == "depositAmount") {
            // An absent key is skipped so that step 16 of the additions can supply the default
            // amount.
            if (!coder.containsValueForKey(key)) continue;
            // The amount is kept as text. Nil and strings pass unchanged, and any other object,
            // such as a number, is replaced by its description.
            item->setValueForKey(key, v.isNilOrNull() || v.string() ? v : Value(v.description()));
        } else if (key == "conditionID" || key == "lotSize") {
            item->setValue(key, Value(static_cast<long long>(v.int64Value())));
        } else if (key == "useCODCost") {
            item->setValue(key, Value(v.boolValue()));
        } else {
            // Rows with a setter name are stored under that name, so the archived
            // "prefilledProductTitle" ends up in "prefilledTitle".
            item->setValueForKey(k.setter ? k.setter : key, v);
        }
    }
    if (!coder.failed()) initWithCoderAdditions(coder);
}

// Handles the keys that need a default, a migration or a link to other rows. It must run after the
// loop of decodeKeys, whose values it reads and partly replaces. The steps are ordered too:
// variation pictures can be linked only once the item's pictures are set.
void LKEbayItem::initWithCoderAdditions(plat::KeyedUnarchiver& coder) {
    // 1. The description of archives without RTF data.
    if (!coder.containsValueForKey("itemDescriptionRTFData")) {
        // Three older forms are tried in turn and the first one present wins, even when its value
        // turns out to be unusable. The last form is read without a presence test, so the
        // description is set in every case.
        if (coder.containsValueForKey("itemDescriptionString")) {
            // Attributed text keeps its formatting; a plain string is taken as unformatted text.
            Value text = coder.decodeObjectForKey("itemDescriptionString");
            if (auto archived = text.objectAs<lk6::ArchivedAttributedString>()) {
                setItemDescriptionString(std::make_shared<plat::AttributedString>(archived->text()));
            } else {
                if (!text.isNilOrNull() && !text.string()) {
                    plat::logf("Exported item: \"itemDescriptionString\" holds no attributed text and is left empty");
                }
                setItemDescriptionString(std::make_shared<plat::AttributedString>(text.stringValue()));
            }
        } else if (coder.containsValueForKey("itemDescription")) {
            Value rtf = checkedObject(coder, "itemDescription", Kind::Data);
            // Null or a value of the wrong type is passed on as empty data, so the setter is given
            // a data object either way.
            setItemDescriptionAsData(rtf.data() ? *rtf.data() : plat::Data{});
        } else {
            Value plain = checkedObject(coder, "itemDescriptionAsNSString", Kind::String);
            setItemDescriptionString(std::make_shared<plat::AttributedString>(plain.stringValue()));
        }
    }
    // 2. Durations eBay no longer offers.
    if (int64_t d = duration(); d == 60 || d == 90 || d == 120) setValueForKey("duration", Value(30LL));
    // 3. Counter.
    setValueForKey("counterType", Value(coder.containsValueForKey("counter")
                                            ? static_cast<long long>(coder.decodeIntegerForKey("counter"))
                                            : 1LL));
    // 4. The state of archives that kept it as text.
    if (!coder.containsValueForKey("itemState")) {
        // Used only without the numeric "itemState". The writer stores both forms, so for its
        // archives the number decides. A missing or mistyped text goes to the conversion as
        // nullopt.
        Value text = checkedObject(coder, "state", Kind::String);
        setItemState(itemStateForDeprecatedStateString(text.string() ? std::optional(*text.string()) : std::nullopt));
    }
    // 5, 6. Country and HTML conversion.
    setValueForKey("countryID", checkedObject(coder, "countryID", Kind::String));
    // These two count as on when the archive does not mention them; an archived false is
    // respected.
    for (const char* key : {"useStartingBid", "convertDescriptionToHTML"}) {
        setFlag(key, coder.containsValueForKey(key) ? coder.decodeBoolForKey(key) : true);
    }
    // Unlike the two flags above, this one gets no default of true for archives that lack the key.
    setConvertMarkdownToHTML(coder.decodeBoolForKey("convertMarkdownToHTML"));
    // 7. Shipping.
    if (auto options = coder.decodeObjectForKey("shippingOptions").objectAs<LKItemShippingOptions>()) {
        setValueForKey("shippingOptions", Value(options));
    }
    // Tests what the item now holds, not what the archive contained, so a missing key and an
    // object of the wrong class are handled alike. Afterwards the item has a shipping options
    // object in either case.
    if (!valueForKey("shippingOptions").objectAs<LKItemShippingOptions>()) {
        auto options = LKItemShippingOptions::create();
        // Both keys are needed to carry over the single service of old archives. With only one of
        // them the new options object is stored without a service added here.
        if (coder.containsValueForKey("shippingService") && coder.containsValueForKey("shippingCost")) {
            // Presence does not rule out a nil service or cost. Should this call throw,
            // initWithCoder catches the exception and removes the item.
            options->addDomesticShippingServiceWithID(coder.decodeObjectForKey("shippingService"),
                                                      coder.decodeObjectForKey("shippingCost"), false, Value("0.00"),
                                                      false, Value("0.00"));
            if (coder.decodeBoolForKey("shippingCostIncludesInsurance")) options->setInsuranceOption(3);
        }
        setValueForKey("shippingOptions", Value(options));
    }
    // 8, 9. Tax system and identity.
    Value tax = checkedObject(coder, "taxStateOrSystem", Kind::String);
    // Covers an absent key, an archived null and a value of the wrong type, since checkedObject
    // returns all three as nil.
    setValueForKey("taxStateOrSystem", tax.isNil() ? Value("__NoSalesTax__") : tax);
    Value uniqueID = checkedObject(coder, "uniqueID", Kind::String);
    // An archived identity is kept, so reading the same file twice gives two rows with the same
    // uniqueID; no search for an existing row is made here. A new UUID is made only when the
    // archive has no usable one.
    setUniqueID(uniqueID.isNil() ? Value(plat::newUUIDString()) : uniqueID);
    // 10. Sale flags of archives from before sales were kept one by one.
    if (coder.containsValueForKey("paymentInstructionSend")) {
        // Only the presence of the first flag is tested; the other three are read along with it.
        // The transactions must already be set, which the loop of decodeKeys has done.
        updateTransactionsWithPaymentInstructionSend(coder.decodeBoolForKey("paymentInstructionSend"),
                                                     coder.decodeBoolForKey("paid"), coder.decodeBoolForKey("shipped"),
                                                     coder.decodeBoolForKey("feedbackGiven"));
    }
    // 11. Dispatch time.
    setValueForKey("dispatchTimeMax", Value(coder.containsValueForKey("dispatchTimeMax")
                                                ? static_cast<long long>(coder.decodeIntegerForKey("dispatchTimeMax"))
                                                : 1LL));
    // 12. Started auctions.
    if (coder.containsValueForKey("startedAuctionItemIDs")) {
        // The presence of the key decides, so an archived empty list stays empty and does not fall
        // back to the item's own ID.
        setStartedAuctionItemIDs(stringsOf(checkedObject(coder, "startedAuctionItemIDs", Kind::Array), "startedAuctionItemIDs"));
    } else if (auto id = value("itemID"); id.string() && !id.string()->empty()) {
        // Older archives know only the item's ID. An "itemID" of "123" gives the list {"123"},
        // while an empty or missing one leaves the list unset here.
        setStartedAuctionItemIDs({*id.string()});
    }
    // 13. Stock photo.
    if (coder.containsValueForKey("includeStockPhoto")) {
        setFlag("includeStockPhoto", coder.decodeBoolForKey("includeStockPhoto"));
        setFlag("includeAdditionalInformation", coder.decodeBoolForKey("includeAdditionalInformation"));
    } else {
        // Without the key both flags follow "listWithProductID", which the loop of decodeKeys has
        // already stored.
        bool withProduct = flag("listWithProductID");
        setFlag("includeStockPhoto", withProduct);
        setFlag("includeAdditionalInformation", withProduct);
    }
    // 14. Listing enhancements, from the four old flags when the archive has any of them.
    const bool oldFlags = coder.containsValueForKey("highlight") || coder.containsValueForKey("border") ||
                          coder.containsValueForKey("boldTitle") || coder.containsValueForKey("featured");
    // One old key is enough to choose the old form, even if its value is false, and
    // "listingEnhancements" is then not read at all.
    if (!oldFlags) {
        setListingEnhancements(stringsOf(checkedObject(coder, "listingEnhancements", Kind::Array), "listingEnhancements"));
    } else {
        // Maps the old flag names to option names; "featured" becomes "GalleryFeatured". With
        // "highlight" true and "border" false, only "Highlight" is added.
        for (auto [key, option] : {std::pair{"highlight", "Highlight"}, {"boldTitle", "BoldTitle"}, {"border", "Border"},
                                   {"featured", "GalleryFeatured"}}) {
            if (coder.decodeBoolForKey(key)) addListingEnhancement(option);
        }
    }
    // 15. Store category numbers of old archives, of the default old account.
    std::optional<std::string> account = defaultAccountProvider() ? defaultAccountProvider()() : std::nullopt;
    for (auto [key, target] : {std::pair{"storeCategoryNumber", "storeCategoryIdentifier"},
                               {"storeCategory2Number", "storeCategory2Identifier"}}) {
        // Zero counts as no category and leaves the identifier read by decodeKeys alone; any other
        // number replaces it.
        if (int64_t number = coder.decodeIntegerForKey(key)) {
            // The identifier is the account, "#" and the number: account "shop" and number 42 give
            // "shop#42", and without an account it is "#42".
            setValueForKey(target, Value(plat::format("%@#%lld", account.value_or(""), static_cast<long long>(number))));
        }
    }
    // 16. Deposit defaults.
    if (!coder.containsValueForKey("hoursToDeposit")) setValueForKey("hoursToDeposit", Value(48LL));
    // decodeKeys has stored a value for this key even if the archive lacks it, so the default has
    // to be written afterwards.
    if (!coder.containsValueForKey("daysToFullPayment")) setValueForKey("daysToFullPayment", Value(7LL));
    // Tests presence only: a key archived with a nil amount gets no default.
    if (!coder.containsValueForKey("depositAmount")) setValueForKey("depositAmount", Value("100.00"));
    // 17, 18.
    setMinimumBid(checkedObject(coder, "minimumBid", Kind::String));
    // Drops the names that decodeKeys has just read when the archive has no "returnPolicyAccepted"
    // key.
    if (!coder.containsValueForKey("returnPolicyAccepted")) setValueForKey("cachedAttributeSetNames", Value());
    // Stops before other rows are tied to this item, because initWithCoder is about to delete it.
    if (coder.failed()) return;
    // 19. Variations.
    auto self = std::static_pointer_cast<plat::cd::ManagedObject>(shared_from_this());
    // The link is made from the variation's side through "item"; "variations" itself is not
    // written here.
    for (const auto& variation : objectsOf<LKVariation>(checkedObject(coder, "variations", Kind::Array), "variations")) {
        variation->setValue("item", Value(self));
    }
    // 20. Pictures, in archived order, and the gallery picture.
    auto images = objectsOf<LKEbayImage>(checkedObject(coder, "images", Kind::Array), "images");
    plat::Array imageValues;
    for (const auto& image : images) imageValues.emplace_back(std::static_pointer_cast<plat::cd::ManagedObject>(image));
    // The pictures are handed over in one ordered array. Without any archived picture this is an
    // empty array.
    setImages(Value(std::move(imageValues)));
    // The first flagged picture wins and the rest are not looked at, so an archive with two
    // flagged pictures still yields one gallery picture. It is chosen after setImages, when the
    // picture already belongs to the item.
    for (const auto& image : images) {
        if (image->shouldBeGalleryAfterInitWithCoding()) {
            setValue("galleryImage", Value(std::static_pointer_cast<plat::cd::ManagedObject>(image)));
            break;
        }
    }
    // 21. Variation pictures, linked to the pictures just set.
    for (const auto& vi :
         objectsOf<LKVariationImage>(checkedObject(coder, "variationImages", Kind::Array), "variationImages")) {
        // The item is passed in because the variation picture's own "item" is set only on the next
        // line. The pictures it refers to must already be in place, hence the position after step
        // 20.
        vi->updateImageRefWithTemporaryImageInfoForItem(self);
        vi->setValue("item", Value(self));
    }
}

// MARK: writing

void LKEbayItem::encodeWithCoder(plat::KeyedArchiver& coder) const {
    // The method is const for the coding interface, but the list accessors below are called
    // through a non-const reference.
    auto& self = const_cast<LKEbayItem&>(*this);
    for (const auto& k : kItemKeys) {
        std::string key = k.key;
        // "designTemplatePath" is still read from archives but no longer written. The RTF data is
        // left to encodeWithCoderAdditions, which makes it from the current text; writing it here
        // too would use the key twice.
        if (key == "designTemplatePath" || key == "itemDescriptionRTFData") continue;
        // The value is fetched under the accessor name but written under the archive key, the
        // mirror image of the store in decodeKeys.
        std::string accessor = k.setter ? k.setter : key;
        if (key == "paymentOptions") {
            plat::Array ids;
            for (auto& id : paymentOptions()) ids.emplace_back(id);
            coder.encodeObject(Value(std::move(ids)), key);
            continue;
        }
        if (key == "transactions") {
            plat::Array rows;
            // A missing list is written as an empty array, so the key is encoded either way.
            for (auto& t : self.transactions().value_or(Objects{})) rows.emplace_back(t);
            coder.encodeObject(Value(std::move(rows)), key);
            continue;
        }
        Value v = valueForKey(accessor);
        if (key == "unansweredQuestionsCount") {
            // This count is written as a 32-bit integer, unlike the table's other integers.
            coder.encodeInteger(static_cast<int32_t>(v.int64Value()), key);
        } else if (key == "donationPercentage") {
            // The double is cut to a whole number, so 12.5 is written as 12 and comes back as
            // 12.0.
            coder.encodeInteger(static_cast<int64_t>(std::trunc(v.doubleValue())), key);
        } else if (k.kind == Kind::Integer) {
            coder.encodeInteger(v.int64Value(), key);
        } else if (k.kind == Kind::Boolean) {
            coder.encodeBool(v.boolValue(), key);
        } else {
            coder.encodeObject(v, key);
        }
    }
    plat::Array enhancements;
    for (auto& id : listingEnhancements()) enhancements.emplace_back(id);
    // The four old flag keys are not written, which is what makes the reader take this list.
    coder.encodeObject(Value(std::move(enhancements)), "listingEnhancements");
    coder.encodeObject(value("countryID"), "countryID");
    // An off state must be written out: the reader takes the first two as on when their keys are
    // missing.
    for (const char* key : {"useStartingBid", "convertDescriptionToHTML", "convertMarkdownToHTML"}) {
        coder.encodeBool(flag(key), key);
    }
    coder.encodeObject(valueForKey("shippingOptions"), "shippingOptions");
    coder.encodeObject(value("taxStateOrSystem"), "taxStateOrSystem");
    // Keeps the item's identity across export and import; the reader would make a new one if this
    // were left out.
    coder.encodeObject(value("uniqueID"), "uniqueID");
    coder.encodeInteger(valueForKey("dispatchTimeMax").int64Value(), "dispatchTimeMax");
    plat::Array started;
    // An item without a list writes an empty one. The reader then finds the key and does not
    // derive a list from "itemID".
    for (auto& id : self.startedAuctionItemIDs().value_or(std::vector<std::string>{})) started.emplace_back(id);
    coder.encodeObject(Value(std::move(started)), "startedAuctionItemIDs");
    // Written together with the next flag, because the reader looks at
    // "includeAdditionalInformation" only when this key is present.
    coder.encodeBool(flag("includeStockPhoto"), "includeStockPhoto");
    coder.encodeBool(flag("includeAdditionalInformation"), "includeAdditionalInformation");
    coder.encodeObject(value("minimumBid"), "minimumBid");
    plat::Array images;
    // The gallery picture gets no key of its own here. The reader finds it again through the flag
    // that each picture's decoder takes from the archive.
    for (auto& image : self.images().value_or(Objects{})) images.emplace_back(image);
    coder.encodeObject(Value(std::move(images)), "images");
    encodeWithCoderAdditions(coder);
}

// Writes the keys whose archive form differs from the stored value: a renamed counter, the
// description made into RTF, the state as text, and the variation rows as sets.
void LKEbayItem::encodeWithCoderAdditions(plat::KeyedArchiver& coder) const {
    auto& self = const_cast<LKEbayItem&>(*this);
    coder.encodeInteger(valueForKey("counterType").int64Value(), "counter");
    auto text = self.itemDescriptionString();
    // The presence of this key tells the reader to ignore the older description forms.
    coder.encodeObject(Value(text->toRTF()), "itemDescriptionRTFData");
    // The switch adds a second copy of the description as attributed text. The reader here does
    // not use it, since the RTF key is present as well.
    if (gEncodeItemDescriptionString) {
        coder.encodeObject(Value(std::make_shared<lk6::ArchivedAttributedString>(*text)), "itemDescriptionString");
    }
    // Repeats the state as text beside the numeric "itemState" from the table; the reader here
    // turns to it only when the number is missing.
    coder.encodeObject(Value(deprecatedStateStringForItemState(itemState())), "state");
    plat::Array variations;
    for (auto& v : lk6::rowsOf(value("variations"))) variations.emplace_back(v);
    // Archived under the class NSSet, which in Foundation has no order, whereas the pictures are
    // written as an array and keep theirs.
    coder.encodeArrayAsClass(variations, {"NSSet", "NSObject"}, "variations");
    plat::Array variationImages;
    for (auto& v : lk6::rowsOf(value("variationImages"))) variationImages.emplace_back(v);
    coder.encodeArrayAsClass(variationImages, {"NSSet", "NSObject"}, "variationImages");
}
