// A listing of the previous version: a template or a started auction, whose values are spread over the item row
// and six companion rows created with it. The typed accessors hide the split so that a reader asks the item for
// every value by one name (also through valueForKey, as predicates and the import do).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/AttributedString.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/coredata/FetchRequest.h"

class QFXMLNode;

/// The item state codes ("itemState").
enum LKItemState : int32_t {
    LKItemStateTemplate = 1,
    LKItemStateTemplateWithWarning = 2,
    LKItemStateTemplateWithError = 3,
    LKItemStateAddedTemplate = 4,
    LKItemStateAuctionWithNoBids = 10,
    LKItemStateAuction = 11,
    LKItemStateFinishedAuction = 20,
    LKItemStateFinishedSuccessfullyAuction = 21,
};

/// The bits of "booleanFlags" on the use-flags row.
enum LKItemBooleanFlag : uint32_t {
    LKItemBooleanFlagUseInventoryQuantityInAutorelist = 1,
    LKItemBooleanFlagConvertMarkdownToHTML = 2,
    LKItemBooleanFlagUseLotSize = 4,
};

/// The "ItemUseFlags" companion row: 29 Boolean flags plus three bits in "booleanFlags".
class LKItemUseFlags : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;
    /// The 29 flag attributes, in the model's order.
    static const std::vector<std::string_view>& flagNames();
    uint32_t booleanBitmaskInteger() const;
    /// REQUIRES: flag < UINT32_MAX ("LKItemBooleanFlags must be smaller than UINT_MAX").
    void setBoolValueForBooleanFlag(bool value, uint32_t flag);
    bool boolForBooleanFlag(uint32_t flag) const;
    bool useInventoryQuantityInAutorelist() const { return boolForBooleanFlag(LKItemBooleanFlagUseInventoryQuantityInAutorelist); }
    void setUseInventoryQuantityInAutorelist(bool v) { setBoolValueForBooleanFlag(v, LKItemBooleanFlagUseInventoryQuantityInAutorelist); }
    bool convertMarkdownToHTML() const { return boolForBooleanFlag(LKItemBooleanFlagConvertMarkdownToHTML); }
    void setConvertMarkdownToHTML(bool v) { setBoolValueForBooleanFlag(v, LKItemBooleanFlagConvertMarkdownToHTML); }
    bool useLotSize() const { return boolForBooleanFlag(LKItemBooleanFlagUseLotSize); }
    void setUseLotSize(bool v) { setBoolValueForBooleanFlag(v, LKItemBooleanFlagUseLotSize); }
    /// Sets every flag attribute to NO.
    void awakeFromInsert() override;
    plat::Value valueForKey(std::string_view key) const override;
};

/// The "ItemLoad" companion row: description and private comment as RTF with their plain texts, and the archived
/// dictionaries of the listing.
class LKItemLoad : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;
    /// Stores the RTF and, in the same change, its plain text under "itemDescriptionAsString" ("" for nil).
    void setItemDescription(const std::optional<plat::Data>& rtf);
    /// Stores the RTF and its plain text under "privateCommentString".
    void setPrivateComment(const std::optional<plat::Data>& rtf);
};

/// YES only while an item container writes its item on this thread: the item then also writes its description as
/// attributed text.
inline thread_local bool gEncodeItemDescriptionString = false;

class LKEbayItem : public LKManagedObject, public plat::KeyedCoding {
public:
    using LKManagedObject::LKManagedObject;

    // Keyed coding ("LKEbayItem"), the item of a file of exported items.
    std::vector<std::string> archivedClassNames() const override { return {"LKEbayItem", "NSManagedObject", "NSObject"}; }
    /// Writes the item's keys, then encodeWithCoderAdditions. encodeWithCoder:
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// A new item of the context for coding (with its companion rows) that takes the archived values through its
    /// setters, with the defaults and migrations of older archives. A value of an unexpected type is logged and
    /// read as nil. Fails the value (and deletes the new item) when the archive is unusable. initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    // Class operations.
    /// deprecatedStateStringForItemState:
    static std::string deprecatedStateStringForItemState(int32_t state);
    /// itemStateForDeprecatedStateString: (nil: 0 after the log line "Found nil deprecated state")
    static int32_t itemStateForDeprecatedStateString(const std::optional<std::string>& text);
    /// The name of the state image (imageForItemState:isFixedPriceItem: without the image lookup; this service
    /// ships no state images, so the image itself would always be nil).
    static std::string imageNameForItemState(int32_t state, bool isFixedPriceItem);
    /// formatMoneyValue: (no money transformer is registered in this service: the value is kept).
    static plat::Value formatMoneyValue(const plat::Value& value);
    /// formatTaxOrVATValue: strings get "," replaced by "."; numbers are written in en-US with at most 3
    /// fraction digits; nil stays nil.
    static plat::Value formatTaxOrVATValue(const plat::Value& value);
    /// keyPathsForValuesAffectingValueForKey:
    static std::vector<std::string> keyPathsForValuesAffectingValueForKey(std::string_view key);

    // State.
    int32_t itemState() const { return static_cast<int32_t>(value("itemState").int64Value()); }
    void setItemState(int32_t state) { setValue("itemState", plat::Value(state)); }
    bool isTemplate() const { return itemState() < 10; }
    bool isAuction() const { return itemState() >= 10 && itemState() <= 29; }
    bool hasEnded() const;
    bool endedSuccessfully() const;
    bool updateItemState() { return false; }
    void resetErrorState();

    // Every stored or derived value by its accessor name (flags, typed scalars, companion values, derived values);
    // other keys read the item row.
    plat::Value valueForKey(std::string_view key) const override;
    /// Stores through the accessor of the name: custom setters, flags, typed scalars and companion values;
    /// other keys go to the item row.
    void setValueForKey(std::string_view key, const plat::Value& value);
    /// setNilValueForKey: "quantity" and "lotSizeInteger" become 0; other keys are ignored.
    void setNilValueForKey(std::string_view key);

    // Typed scalars.
    int64_t siteID() const { return value("xSiteID").int64Value(); }
    void setSiteID(int64_t v) { setValue("xSiteID", plat::Value(static_cast<long long>(v))); }
    int64_t currency() const { return value("xCurrency").int64Value(); }
    int64_t duration() const { return value("xDuration").int64Value(); }
    int64_t quantity() const { return value("xQuantity").int64Value(); }
    void setQuantity(int64_t v) { setValue("xQuantity", plat::Value(static_cast<long long>(v))); }
    int64_t quantitySold() const { return value("xQuantitySold").int64Value(); }
    int32_t photoDisplayType() const { return static_cast<int32_t>(value("xPhotoDisplayType").int64Value()); }
    double donationPercentage() const { return value("xDonationPercentage").doubleValue(); }
    bool representsRemoteItem() const { return value("xRepresentsRemoteItem").boolValue(); }
    int64_t category() const { return value("firstCategory").int64Value(); }
    void setCategory(int64_t category);
    int64_t category2() const { return value("secondCategory").int64Value(); }
    void setCategory2(int64_t category);
    int64_t lotSizeInteger() const { return value("lotSize").int64Value(); }
    void setLotSizeInteger(int64_t v) { setValue("lotSize", plat::Value(static_cast<long long>(v))); }
    int64_t condition() const { return value("conditionID").int64Value(); }

    // Flags of the use-flags row (by attribute name, or one of the three bit flags).
    bool flag(std::string_view name) const;
    void setFlag(std::string_view name, bool value);
    bool convertMarkdownToHTML() const { return flag("convertMarkdownToHTML"); }
    /// YES first clears convertDescriptionToHTML.
    void setConvertMarkdownToHTML(bool value) { setFlag("convertMarkdownToHTML", value); }

    // Custom setters.
    void setMinimumBid(const plat::Value& v) { setValueForKey("minimumBid", v); }
    void setListingFee(const plat::Value& v) { setValueForKey("listingFee", v); }
    void setTaxOrVatPercent(const plat::Value& v) { setValueForKey("taxOrVatPercent", v); }
    /// Nothing happens when the item already has this non-empty ID.
    void setUniqueID(const plat::Value& v) { setValueForKey("uniqueID", v); }
    void setCharityID(const plat::Value& v) { setValueForKey("charityID", v); }

    // Description and comment.
    /// The description as attributed text, built from the stored RTF on first use and kept.
    std::shared_ptr<plat::AttributedString> itemDescriptionString();
    /// Stores the RTF of the text (removes it for nullptr) and drops the kept text.
    void setItemDescriptionString(const std::shared_ptr<plat::AttributedString>& text);
    std::shared_ptr<plat::AttributedString> itemDescriptionStringNoConversion() const { return description_; }
    plat::Data itemDescriptionAsData();
    void setItemDescriptionAsData(const plat::Data& rtf);
    /// The text's RTF through setItemDescriptionAsData:. setMetaItemDescription:
    void setMetaItemDescription(const plat::AttributedString& text) { setItemDescriptionAsData(text.toRTF()); }
    /// The item itself. managedItem
    std::shared_ptr<LKEbayItem> managedItem() {
        return std::dynamic_pointer_cast<LKEbayItem>(shared_from_this());
    }
    /// Does nothing (design properties of old items are not written). setDesignPropertyWithName:type:toValue:
    void setDesignPropertyWithName(const std::string&, const std::string&, const plat::Value&) {}
    std::optional<plat::Data> itemDescriptionRTFData() const;
    void setItemDescriptionRTFData(const std::optional<plat::Data>& rtf);
    std::optional<std::string> itemDescriptionAsString() const;
    std::optional<std::string> privateCommentAsString() const;

    // Derived values.
    bool hasSubTitle() const { return !value("subTitle").stringValue().empty(); }
    bool hasCategory2() const { return category2() > 0; }
    plat::Array categories() const;
    std::string siteIDAsString() const { return std::to_string(siteID()); }
    bool charityListing() const { return !value("charityID").isNil(); }
    double profit() const;
    plat::Value attributeValuesForSetID(const std::string& setID) const;
    uint64_t attributeCount() const;
    void removeAttributes();
    void updateCustomSpecifics(const plat::Dictionary& specifics);
    std::string userPropertiesString() const;
    plat::Dictionary infoDictionaryForOperations() const;
    int64_t storeCategoryNumber() const { return 0; }
    int64_t storeCategoryNumber2() const { return 0; }

    // Collections (rows of other entities). Fetch failures are posted as the old store's error notification and
    // answer nil.
    using Objects = std::vector<std::shared_ptr<plat::cd::ManagedObject>>;
    /// The eBay item numbers of auctions started from this template, in starting order; kept after the first read.
    std::optional<std::vector<std::string>> startedAuctionItemIDs();
    /// Replaces the started-auction rows by one new row per number (earlier rows are only unlinked); the numbers
    /// are kept as the item's list.
    void setStartedAuctionItemIDs(const std::vector<std::string>& itemIDs);
    /// Adds a row unless the number is already recorded.
    void addStartedAuctionItemID(const std::string& itemID);
    /// Option IDs of the shared enhancement and payment-option rows, in no defined order.
    std::vector<std::string> listingEnhancements() const { return optionIDs("listingEnhancementRefs"); }
    std::vector<std::string> paymentOptions() const { return optionIDs("paymentOptionRefs"); }
    /// The item's images by "index", with those of its inventory product when asked and the item has one.
    std::optional<Objects> imagesIncludingProductImages(bool includeProductImages);
    std::optional<Objects> images() { return imagesIncludingProductImages(true); }
    /// Sales of the item, newest first; only those of the eBay user when one is given.
    std::optional<Objects> transactionsForEbayUserName(const std::optional<std::string>& userName);
    /// The kept array of sales, fetched on first use.
    std::optional<Objects> transactions();
    /// Keeps the array and makes its members the item's sales (an empty array removes them all).
    void setTransactions(const Objects& transactions);
    /// Unlinks the row of the number (the row itself stays) and numbers the remaining rows from 0.
    void removeStartedAuctionItemID(const std::string& itemID);
    /// Replace, add to or remove from the item's shared option rows (made on first use by the legacy data manager,
    /// which saves the old store then).
    void setListingEnhancements(const std::vector<std::string>& optionIDs);
    void setPaymentOptions(const std::vector<std::string>& optionIDs);
    void addListingEnhancement(const std::string& optionID);
    void addPaymentOption(const std::string& optionID);
    void removeListingEnhancement(const std::string& optionID);
    void removePaymentOption(const std::string& optionID);
    /// Makes the pictures of the array the item's pictures, indexed by position. A value that is not an array is
    /// logged and taken as nil (no pictures). The gallery picture is not touched.
    void setImages(const plat::Value& images);
    /// Appends a sale to the kept array.
    void addNewTransaction(const std::shared_ptr<plat::cd::ManagedObject>& transaction);
    /// The sale with the eBay transaction ID, or nullptr. REQUIRES: an ID ("nil != inTransactionID").
    std::shared_ptr<plat::cd::ManagedObject> transactionForTransactionID(const std::optional<std::string>& inTransactionID);
    /// The newest sale to the eBay user; nullptr for no user or no sale.
    std::shared_ptr<plat::cd::ManagedObject> firstTransactionForEbayUserID(const std::optional<std::string>& userID);
    /// Sets each flag given as YES on every sale; NO leaves the flag as it is.
    /// updateTransactionsWithPaymentInstructionSend:paid:shipped:feedbackGiven:
    void updateTransactionsWithPaymentInstructionSend(bool paymentInstructionSend, bool paid, bool shipped,
                                                      bool feedbackGiven);
    /// The buyer of the last kept sale when the item has sales, else "buyer".
    plat::Value highestBidder();
    /// "name (userID)" of each sale in the kept order.
    plat::Array buyerNamesAndUserIDs();
    /// The previous version's XML import: adds a variation from an element with the children "sku", "price",
    /// "quantity" and pairs of "attributeName" and "attributeValue" (names without a value are left out), at the
    /// end of the item's variations and linked to the product of its SKU. Nothing happens without "sku"; a SKU one
    /// of the item's variations already has is logged and adds nothing. A missing price stays empty (the product's
    /// cost fills it), a missing quantity stays 1; texts are read as numbers from their start (0 when they name
    /// none). setPseudoVariationFromXMLImport:
    void setPseudoVariationFromXMLImport(const QFXMLNode& element);
    /// The previous version's XML import: adds a domestic or international service from {"serviceID",
    /// "serviceFee", "serviceAdditionalFee", "surchargeFee"}; nil does nothing.
    /// setPseudoAddDomesticShippingService:, setPseudoAddInternationalShippingService:
    void setPseudoAddDomesticShippingService(const std::optional<plat::Dictionary>& service);
    void setPseudoAddInternationalShippingService(const std::optional<plat::Dictionary>& service);

    // Copying. An item is never copied as a whole (copyWithZone: stops with an assertion); another item's values
    // are taken over through the setters instead.
    /// REQUIRES: never called ("We should decide what to do here. do we need the item in the database?").
    [[noreturn]] void copyWithZone() const;
    /// Takes every listing value of the source (the receiver keeps its uniqueID); pictures and variations only when
    /// asked. takeValuesFromItem:duplicateImages:duplicateVariations:
    void takeValuesFromItem(LKEbayItem& source, bool duplicateImages, bool duplicateVariations);
    /// The source's own pictures into the receiver, reusing its picture rows; surplus rows are deleted.
    /// takeImageValuesFromItem:
    void takeImageValuesFromItem(LKEbayItem& source);
    /// The same for variations (their pictures are not copied). takeVariationValuesFromItem:
    void takeVariationValuesFromItem(LKEbayItem& source);
    /// takeValuesFromItemAddition:
    void takeValuesFromItemAddition(LKEbayItem& source);

    bool supportsVariations() const { return true; }
    bool hasVariations() const;
    std::optional<Objects> sortedVariations();
    Objects sortedVariationImages() const;

    /// Inserts the six companion rows and links them to the item.
    void awakeFromInsert() override;
    void awakeFromFetch() override { cachedLastAuctionState_ = -1; }
    /// Drops the kept description, started auction IDs and transactions (didTurnIntoFault).
    void didTurnIntoFault() override;

    int64_t cachedLastAuctionState() const { return cachedLastAuctionState_; }
    void setCachedLastAuctionState(int64_t state) { cachedLastAuctionState_ = state; }
    bool cachedImageValid = false;

    /// The companion row of a relationship ("itemLoad", "useFlagsRef", ...); nullptr when the item has none.
    std::shared_ptr<plat::cd::ManagedObject> companion(std::string_view relationship) const;

private:
    plat::Value value(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
    void setCompanionValue(std::string_view relationship, std::string_view key, plat::Value v);

    std::vector<std::string> optionIDs(std::string_view relationship) const;
    std::optional<Objects> fetch(const plat::cd::FetchRequest& request);
    /// The rows a fetch of the owner's relationship answers, read through the relationship (which reads those of
    /// the items after the owner along, and sees unsaved changes: a decoded item is never saved) and sorted here;
    /// nil, with the error posted, when the store cannot be read.
    std::optional<Objects> relatedRows(const std::shared_ptr<plat::cd::ManagedObject>& owner,
                                       std::string_view relationship, const plat::cd::FetchRequest& request);
    void setOptionRows(std::string_view relationship, const std::vector<std::string>& optionIDs, bool payment);
    void addOptionRow(std::string_view relationship, const std::string& optionID, bool payment);
    void removeOptionRow(std::string_view relationship, const std::string& optionID);

    /// initWithCoderAdditions:, encodeWithCoderAdditions:
    void initWithCoderAdditions(plat::KeyedUnarchiver& coder);
    /// The archived keys through the setters, then the additions (the body of initWithCoder:).
    void decodeKeys(plat::KeyedUnarchiver& coder);
    void encodeWithCoderAdditions(plat::KeyedArchiver& coder) const;

    std::shared_ptr<plat::AttributedString> description_;
    std::optional<std::vector<std::string>> startedAuctionItemIDs_;
    std::optional<Objects> transactions_;
    int64_t cachedLastAuctionState_ = -1;
    /// Companion rows read from the store, by relationship: a row that nothing else holds would otherwise be read
    /// again from the store for every value asked of it. Dropped when the item turns into a fault.
    mutable std::vector<std::pair<std::string, std::shared_ptr<plat::cd::ManagedObject>>> companions_;
};

using LKEbayItemPtr = std::shared_ptr<LKEbayItem>;
