// The listing of the previous version: state, accessors over the companion rows, money texts and derived values.
#include "LK6_Sources/LKEbayItem.h"

#include <array>
#include <climits>
#include <unordered_map>

#include "platform/NumberFormatter.h"
#include "platform/SystemLog.h"
#include "platform/coredata/ManagedObjectContext.h"

using plat::Value;

namespace {

/// A value kept on a companion row under its own name.
struct CompanionKey {
    // The name by which callers ask the item for the value.
    std::string_view accessor;
    // The item's to-one relationship that leads to the row holding the value.
    std::string_view relationship;
    // The attribute on that row, which can differ from the accessor: "shippingOptions" is stored
    // as "shipping".
    std::string_view stored;
};

// Used for reading and writing. A few names have extra work in setValueForKey before this table is
// reached there: "itemDescriptionRTFData", "privateComment" and "attributeSets".
constexpr std::array kCompanionKeys{
    CompanionKey{"itemDescriptionRTFData", "itemLoad", "itemDescription"},
    CompanionKey{"itemDescriptionAsString", "itemLoad", "itemDescriptionAsString"},
    CompanionKey{"privateComment", "itemLoad", "privateComment"},
    CompanionKey{"conditionDescription", "itemLoad", "conditionDescription"},
    CompanionKey{"attributeSets", "itemLoad", "attributeSets"},
    CompanionKey{"customItemSpecifics", "itemLoad", "itemSpecifics"},
    CompanionKey{"shippingOptions", "itemLoad", "shipping"},
    CompanionKey{"userProperties", "itemLoad", "templateProperties"},
    CompanionKey{"cachedCharityName", "cacheObject", "charityName"},
    CompanionKey{"cachedCategoryPath", "cacheObject", "categoryPath"},
    CompanionKey{"cachedCategoryName", "cacheObject", "categoryName"},
    CompanionKey{"cachedCategory2Path", "cacheObject", "category2Path"},
    CompanionKey{"cachedCategory2Name", "cacheObject", "category2Name"},
    CompanionKey{"cachedAttributeSetNames", "cacheObject", "attributeSetNames"},
    CompanionKey{"returnsAccepted", "returnPolicyObject", "accepted"},
    CompanionKey{"shippingCostOption", "returnPolicyObject", "shippingCostOption"},
    CompanionKey{"returnsWithinOption", "returnPolicyObject", "returnsWithinOption"},
    CompanionKey{"refundOption", "returnPolicyObject", "refundOption"},
    CompanionKey{"restockingFeeOption", "returnPolicyObject", "restockingFeeOption"},
    CompanionKey{"policyDescription", "returnPolicyObject", "policyDescription"},
    CompanionKey{"holidayReturnsOffered", "returnPolicyObject", "holidayReturnsOffered"},
    // The item's own accessor names of the return policy (the short names above read the same values).
    CompanionKey{"returnPolicyAccepted", "returnPolicyObject", "accepted"},
    CompanionKey{"returnPolicyShippingCostPaidByOption", "returnPolicyObject", "shippingCostOption"},
    CompanionKey{"returnPolicyReturnsWithinOption", "returnPolicyObject", "returnsWithinOption"},
    CompanionKey{"returnPolicyRefundOption", "returnPolicyObject", "refundOption"},
    CompanionKey{"returnPolicyRestockingFeeOption", "returnPolicyObject", "restockingFeeOption"},
    CompanionKey{"returnPolicyDescription", "returnPolicyObject", "policyDescription"},
    CompanionKey{"buyerNeedsPayPalAccount", "buyerRequirementsObject", "buyerNeedsPayPal"},
    CompanionKey{"requireShipToCountry", "buyerRequirementsObject", "requireShipToCountry"},
    CompanionKey{"requireMinimumFeedback", "buyerRequirementsObject", "requireMinFeedback"},
    CompanionKey{"limitUnpaidItemStrikes", "buyerRequirementsObject", "limitUnpaidStrikes"},
    CompanionKey{"requiredMinimumFeedback", "buyerRequirementsObject", "minFeedback"},
    CompanionKey{"maximumUnpaidItemStrikesPeriod", "buyerRequirementsObject", "maxUnpaidPeriod"},
    CompanionKey{"maximumUnpaidItemStrikesCount", "buyerRequirementsObject", "maxUnpaidCount"},
    CompanionKey{"designTemplatePath", "designSetting", "path"},
    CompanionKey{"designTemplateIdentifier", "designSetting", "identifier"},
    CompanionKey{"designLayoutName", "designSetting", "layoutName"},
    CompanionKey{"designProperties", "designSetting", "properties"},
};

/// A typed scalar accessor and the attribute that stores it.
struct ScalarKey {
    // The name by which callers ask for the number.
    std::string_view accessor;
    // The attribute of the item itself, not of a companion row.
    std::string_view stored;
    // Chooses the conversion in typedNumber, on reading as well as on writing.
    char type;  // 'q' signed 64-bit, 'i' signed 32-bit, 'd' double, 'B' BOOL
};

// "category" and "category2" are read through this table but written by setCategory and
// setCategory2, which clear the cached names too.
constexpr std::array kScalarKeys{
    ScalarKey{"siteID", "xSiteID", 'q'},
    ScalarKey{"currency", "xCurrency", 'q'},
    ScalarKey{"region", "xRegion", 'q'},
    ScalarKey{"duration", "xDuration", 'q'},
    ScalarKey{"quantity", "xQuantity", 'q'},
    ScalarKey{"quantitySold", "xQuantitySold", 'q'},
    ScalarKey{"bidCount", "xBidCount", 'q'},
    ScalarKey{"watchCount", "xWatchCount", 'q'},
    ScalarKey{"unansweredQuestionsCount", "xUnAnQuCount", 'q'},
    ScalarKey{"counterType", "xCounterType", 'q'},
    ScalarKey{"dispatchTimeMax", "xDispatchTimeMax", 'q'},
    ScalarKey{"hoursToDeposit", "xHoursToDeposit", 'q'},
    ScalarKey{"daysToFullPayment", "xDaysToFullPayment", 'q'},
    ScalarKey{"photoDisplayType", "xPhotoDisplayType", 'i'},
    ScalarKey{"donationPercentage", "xDonationPercentage", 'd'},
    ScalarKey{"representsRemoteItem", "xRepresentsRemoteItem", 'B'},
    ScalarKey{"category", "firstCategory", 'q'},
    ScalarKey{"category2", "secondCategory", 'q'},
    ScalarKey{"lotSizeInteger", "lotSize", 'q'},
    ScalarKey{"condition", "conditionID", 'q'},
};

// Flags that have an attribute of their own on the "useFlagsRef" row, unlike those of
// bitFlagNamed. The array's size is written out and must grow with the list, or a further name
// will not compile.
constexpr std::array<std::string_view, 29> kFlagNames{
    "useZipPostalCode", "useVAT", "useStoreListing", "useStartingBid", "useSkypeVoice", "useSkypeChat", "useSKU",
    "useScheduleTime", "useReservePrice", "useQuantity", "useDispatchTimeMax", "useDesignTemplate", "useDeposit",
    "useBestOffer", "autoPay", "buyItNow", "getItFast", "convertDescriptionToHTML", "privateAuction",
    "taxIncludesShipping", "autoAcceptBestOffer", "autoDeclineBestOffer", "galleryStockPhoto",
    "includeAdditionalInformation", "includeStockPhoto", "listWithProductID", "listAsClassifiedAd",
    "alwaysKeepRunning", "enableAutorestartWarning"};

// The flags that share the one number "booleanFlags". The result 0 means that the name is no such
// flag, so callers also use this as a test.
uint32_t bitFlagNamed(std::string_view name) {
    if (name == "useInventoryQuantityInAutorelist") return LKItemBooleanFlagUseInventoryQuantityInAutorelist;
    if (name == "convertMarkdownToHTML") return LKItemBooleanFlagConvertMarkdownToHTML;
    if (name == "useLotSize") return LKItemBooleanFlagUseLotSize;
    return 0;
}

/// What the tables above make of one accessor name: a flag of kFlagNames, and the first scalar and companion
/// entries of that name.
struct Accessor {
    // Whether the name is one of kFlagNames.
    bool flag = false;
    // Points into kScalarKeys, which lives as long as the program; null when the name is no
    // scalar.
    const ScalarKey* scalar = nullptr;
    // Points into kCompanionKeys in the same way; null when the value is not on a companion row.
    const CompanionKey* companion = nullptr;
};

/// The accessor of a name of the tables, nullptr for any other name. Items are read by key many times per item
/// (an import reads every old item's values by name), so the name is looked up once rather than compared with
/// each table entry in turn.
const Accessor* accessorNamed(std::string_view name) {
    // Built once on first use and not changed afterwards, so the pointers handed out below stay
    // valid and concurrent readers need no lock.
    static const std::unordered_map<std::string_view, Accessor> accessors = [] {
        std::unordered_map<std::string_view, Accessor> all;
        for (std::string_view f : kFlagNames) all[f].flag = true;
        for (const auto& k : kScalarKeys) {
            // The first entry of a name wins, as it would in a search from the top of the table.
            if (!all[k.accessor].scalar) all[k.accessor].scalar = &k;
        }
        for (const auto& k : kCompanionKeys) {
            if (!all[k.accessor].companion) all[k.accessor].companion = &k;
        }
        return all;
    }();
    auto found = accessors.find(name);
    return found == accessors.end() ? nullptr : &found->second;
}

bool isFlagName(std::string_view name) {
    const Accessor* a = accessorNamed(name);
    return a && a->flag;
}

const CompanionKey* companionKey(std::string_view accessor) {
    const Accessor* a = accessorNamed(accessor);
    return a ? a->companion : nullptr;
}

const ScalarKey* scalarKey(std::string_view accessor) {
    const Accessor* a = accessorNamed(accessor);
    return a ? a->scalar : nullptr;
}

// Converts to the type that the table names, with 'q' handled by the default case. For 'i' the
// number is cut to 32 bits, so it has to fit.
Value typedNumber(const Value& v, char type) {
    switch (type) {
        case 'i': return Value(static_cast<int>(v.int64Value()));
        case 'd': return Value(v.doubleValue());
        case 'B': return Value(v.boolValue());
        default: return Value(static_cast<long long>(v.int64Value()));
    }
}

// Gives nothing both for a value without data and for data that is no RTF; each caller decides
// whether that becomes "" or nil.
std::optional<std::string> plainTextOfRTF(const Value& rtf) {
    if (!rtf.data()) return std::nullopt;
    auto text = plat::AttributedString::fromRTF(*rtf.data());
    if (!text) return std::nullopt;
    return text->string();
}

// The money texts whose number shadow their setter keeps, and whether the setter formats the text.
struct MoneyKey {
    // Both the accessor name and the attribute in which the money value is stored.
    std::string_view key;
    // A second attribute holding the same amount as a number.
    std::string_view shadow;  // empty: none
    // Decides whether setValueForKey passes the value through formatMoneyValue before storing it.
    bool formatted;
};

// The keys with a shadow are written in pairs: "minimumBid" set to "9.50" also stores 9.5 under
// "minimumBidAsNumber".
constexpr std::array kMoneyKeys{
    MoneyKey{"minimumBid", "minimumBidAsNumber", true},
    MoneyKey{"buyItNowPrice", "buyItNowPriceAsNumber", true},
    MoneyKey{"reservePrice", "reservePriceAsNumber", true},
    MoneyKey{"listingFee", "listingFeeAsNumber", false},
    MoneyKey{"currentBid", "currentBidAsNumber", false},
    MoneyKey{"itemCost", "", true},
    MoneyKey{"autoAcceptBestOfferPrice", "", true},
    MoneyKey{"autoDeclineBestOfferPrice", "", true},
    MoneyKey{"depositAmount", "", true},
    MoneyKey{"codCostAmount", "", true},
};

}  // namespace

// ---- LKItemUseFlags

const std::vector<std::string_view>& LKItemUseFlags::flagNames() {
    // The views refer to string literals, so the list can be shared for the whole run.
    static const std::vector<std::string_view> names(kFlagNames.begin(), kFlagNames.end());
    return names;
}

uint32_t LKItemUseFlags::booleanBitmaskInteger() const {
    // Asks the ManagedObject directly, past the override of this class, which itself relies on
    // this method for the bit flags.
    return static_cast<uint32_t>(plat::cd::ManagedObject::valueForKey("booleanFlags").int64Value());
}

bool LKItemUseFlags::boolForBooleanFlag(uint32_t flag) const { return (booleanBitmaskInteger() & flag) != 0; }

// Reads the mask, changes the one flag and writes the mask back, so the other bits survive. With
// mask 5, clearing flag 4 leaves 1.
void LKItemUseFlags::setBoolValueForBooleanFlag(bool value, uint32_t flag) {
    QF_ASSERT_MSG(flag < UINT32_MAX, "LKItemBooleanFlags must be smaller than UINT_MAX");
    uint32_t mask = booleanBitmaskInteger();
    mask = value ? (mask | flag) : (mask & ~flag);
    setValue("booleanFlags", Value(static_cast<unsigned long long>(mask)));
}

void LKItemUseFlags::awakeFromInsert() {
    // The named flags start as false rather than nil; the shared "booleanFlags" number is not
    // touched here.
    for (auto name : kFlagNames) setValue(name, Value(false));
}

Value LKItemUseFlags::valueForKey(std::string_view key) const {
    // Bit flags have to be answered first, since they are stored inside "booleanFlags" and not
    // under their own names.
    if (uint32_t bit = bitFlagNamed(key)) return Value(boolForBooleanFlag(bit));
    return LKManagedObject::valueForKey(key);
}

// ---- LKItemLoad

void LKItemLoad::setItemDescription(const std::optional<plat::Data>& rtf) {
    Value data = rtf ? Value(*rtf) : Value();
    setValue("itemDescription", data);
    // The plain text is derived anew on each change. Missing or unreadable RTF gives an empty text
    // here, not nil.
    setValue("itemDescriptionAsString", Value(plainTextOfRTF(data).value_or("")));
}

// Stores the RTF and its plain text together. Unlike the description, a comment without readable
// RTF gets a nil plain text.
void LKItemLoad::setPrivateComment(const std::optional<plat::Data>& rtf) {
    Value data = rtf ? Value(*rtf) : Value();
    auto text = plainTextOfRTF(data);
    setValue("privateComment", data);
    setValue("privateCommentString", text ? Value(*text) : Value());
}

// ---- LKEbayItem: class operations

std::string LKEbayItem::deprecatedStateStringForItemState(int32_t state) {
    // States 0 and 1 and unlisted numbers share the text "templateItem", so the way back cannot
    // tell them apart.
    switch (state) {
        case 2: return "templateItemWithWarning";
        case 3: return "templateItemWithError";
        case 4: return "addedTemplateItem";
        case 10: return "AuctionWithNoBids";
        case 11: return "auctionItem";
        case 20: return "finishedAuctionItem";
        case 21: return "finishedSuccessfullyAuctionItem";
        default: return "templateItem";
    }
}

// Finds the state by comparing the text with that of each listed state, so both directions share
// one set of names: "finishedAuctionItem" gives 20. Nil gives 0, and an unknown text gives 1.
int32_t LKEbayItem::itemStateForDeprecatedStateString(const std::optional<std::string>& text) {
    if (!text) {
        plat::logf("Found nil deprecated state");
        return 0;
    }
    for (int32_t state : {1, 2, 3, 4, 10, 11, 20, 21}) {
        if (deprecatedStateStringForItemState(state) == *text) return state;
    }
    return 1;
}

// State 4 has no picture of its own and takes the plain template's, as unlisted states do.
std::string LKEbayItem::imageNameForItemState(int32_t state, bool isFixedPriceItem) {
    std::string name;
    switch (state) {
        case 2: name = "TemplateWithWarningItemState"; break;
        case 3: name = "TemplateWithErrorItemState"; break;
        case 10: name = "AuctionWithNoBidsItemState"; break;
        case 11: name = "AuctionItemState"; break;
        case 20: name = "FinishedAuctionItemState"; break;
        case 21: name = "FinishedSuccessfullyAuctionItemState"; break;
        default: name = "TemplateItemState"; break;
    }
    // Only template pictures have a fixed-price form: state 3 gives
    // "BINTemplateWithErrorItemState", while "AuctionItemState" stays unchanged.
    if (isFixedPriceItem && name.starts_with("Template")) name = "BIN" + name;
    return name;
}

// Returns the value unchanged, so a money value marked as formatted is stored exactly as it was
// given.
Value LKEbayItem::formatMoneyValue(const Value& value) { return value; }

// Brings a tax rate to text with a dot as the decimal mark. The text "7,6" becomes "7.6"; a number
// is written with at most three decimals, so 19.0 becomes "19". Nil stays nil.
Value LKEbayItem::formatTaxOrVATValue(const Value& value) {
    if (value.isNil()) return value;
    if (const auto* s = value.string()) {
        std::string out = *s;
        for (char& c : out) {
            if (c == ',') c = '.';
        }
        return Value(std::move(out));
    }
    // ICU formatters are not thread-safe: one per thread rather than one shared by all.
    thread_local auto formatter = plat::NumberFormatter::decimal("0.###", "en-US");
    // Without a formatter the number's own description is used, so the value is not lost.
    if (!formatter) return Value(value.description());
    return Value(formatter->format(value.doubleValue()));
}

std::vector<std::string> LKEbayItem::keyPathsForValuesAffectingValueForKey(std::string_view key) {
    if (key == "inventoryProductInformation") return {"inventoryProduct", "useSKU"};
    // The category attributes are listed under their stored names, because setCategory and
    // setCategory2 write to those.
    if (key == "hasVariations") return {"variations", "secondCategory", "firstCategory"};
    if (key == "image" || key == "stateIndicatorImage") return {"itemState"};
    return {};
}

// ---- State

bool LKEbayItem::hasEnded() const {
    // The state is brought up to date before it is judged. The cast is needed because that step
    // can change the item although this question is const.
    const_cast<LKEbayItem*>(this)->updateItemState();
    int32_t s = itemState();
    // The whole range 20 to 29 counts as ended, not just the two finished states 20 and 21.
    return s >= 20 && s <= 29;
}

bool LKEbayItem::endedSuccessfully() const {
    // Updated first for the same reason as in hasEnded.
    const_cast<LKEbayItem*>(this)->updateItemState();
    return itemState() == LKItemStateFinishedSuccessfullyAuction;
}

// Takes a template out of its warning or error state. Whether it counts as added depends on its
// having started auction rows; items that are no templates are left alone.
void LKEbayItem::resetErrorState() {
    if (!isTemplate()) return;
    auto started = value("startedAuctionItemIDRefs");
    bool any = started.array() && !started.array()->empty();
    setItemState(any ? LKItemStateAddedTemplate : LKItemStateTemplate);
}

// ---- Values by name

std::shared_ptr<plat::cd::ManagedObject> LKEbayItem::companion(std::string_view relationship) const {
    // A row set in this context is held by the item itself; a row of the store is named by its primary key, and
    // the one kept for it stands as long as the key is the same.
    const plat::cd::PropertySlot* property = entity().propertyNamed(relationship);
    // Only a to-one relationship with a slot of its own can be compared by key; anything else
    // takes the plain read.
    const bool toOne = property && property->relationship && !property->relationship->toMany && property->slot >= 0;
    const Value* key = toOne ? &slotValue(property->slot) : nullptr;
    // Without a number in the slot there is no primary key to compare, so the row is read afresh
    // and not added to the kept list.
    if (!key || !key->isNumber()) return value(relationship).objectAs<plat::cd::ManagedObject>();
    const int64_t primaryKey = key->int64Value();
    for (const auto& [name, row] : companions_) {
        // Comparing the key as well as the name keeps a row from being returned after the
        // relationship has moved to another one.
        if (name == relationship && row && row->objectID().primaryKey == primaryKey) return row;
    }
    auto row = value(relationship).objectAs<plat::cd::ManagedObject>();
    if (!row) return nullptr;
    // The row kept before under this name has an outdated key; dropping it leaves at most one
    // entry per relationship.
    std::erase_if(companions_, [relationship](const auto& entry) { return entry.first == relationship; });
    companions_.emplace_back(std::string(relationship), row);
    return row;
}

// Does not create a missing row: the value is dropped with a line in the log. The rows are
// expected to exist from awakeFromInsert or from the store.
void LKEbayItem::setCompanionValue(std::string_view relationship, std::string_view key, Value v) {
    auto row = companion(relationship);
    if (!row) {
        plat::logf("Old item %@ has no %@ row; %@ is not stored", value("uniqueID"), std::string(relationship),
                   std::string(key));
        return;
    }
    row->setValue(key, std::move(v));
}

// Reads a bit out of "booleanFlags" or the attribute of that name. An item without a flags row
// answers false.
bool LKEbayItem::flag(std::string_view name) const {
    auto row = companion("useFlagsRef");
    if (!row) return false;
    if (uint32_t bit = bitFlagNamed(name)) {
        return (static_cast<uint32_t>(row->valueForKey("booleanFlags").int64Value()) & bit) != 0;
    }
    return row->valueForKey(name).boolValue();
}

void LKEbayItem::setFlag(std::string_view name, bool v) {
    auto row = companion("useFlagsRef");
    if (!row) {
        // Called for its log line: it finds no row either and reports that the flag is not stored.
        setCompanionValue("useFlagsRef", name, Value(v));
        return;
    }
    if (uint32_t bit = bitFlagNamed(name)) {
        // The two conversions exclude each other from this side: switching Markdown on switches
        // the HTML conversion off, while switching it off leaves the other as it is.
        if (bit == LKItemBooleanFlagConvertMarkdownToHTML && v) row->setValue("convertDescriptionToHTML", Value(false));
        uint32_t mask = static_cast<uint32_t>(row->valueForKey("booleanFlags").int64Value());
        mask = v ? (mask | bit) : (mask & ~bit);
        row->setValue("booleanFlags", Value(static_cast<unsigned long long>(mask)));
        return;
    }
    row->setValue(name, Value(v));
}

// Looks a name up in a fixed order: flags, scalars, companion values, then derived values and
// aliases, and finally the general lookup of the base class. A name found in an earlier group does
// not reach the later ones.
Value LKEbayItem::valueForKey(std::string_view key) const {
    const Accessor* accessor = accessorNamed(key);
    if ((accessor && accessor->flag) || bitFlagNamed(key)) return Value(flag(key));
    if (key == "enableAutostartWarning") return Value(flag("enableAutorestartWarning"));
    // The result is a number of the table's type even where the stored value is nil.
    if (const auto* s = accessor ? accessor->scalar : nullptr) return typedNumber(value(s->stored), s->type);
    if (const auto* c = accessor ? accessor->companion : nullptr) {
        auto row = companion(c->relationship);
        Value result = row ? row->valueForKey(c->stored) : Value();
        // The charity's name is only cached by the old application when it looked the charity up; an item that names
        // a charity without the cached name reads nil, which is worth a line in the log.
        if (key == "cachedCharityName" && result.isNil() && charityListing()) {
            plat::logf("cachedCharityName not properly implemented in LK6 importer");
        }
        return result;
    }
    if (key == "SKU" || key == "sKU") return value("sku");
    if (key == "isTemplate") return Value(isTemplate());
    if (key == "isAuction") return Value(isAuction());
    if (key == "hasEnded") return Value(hasEnded());
    if (key == "endedSuccessfully") return Value(endedSuccessfully());
    if (key == "hasSubTitle") return Value(hasSubTitle());
    if (key == "hasCategory2") return Value(hasCategory2());
    if (key == "categories") return Value(categories());
    if (key == "siteIDAsString") return Value(siteIDAsString());
    if (key == "charityListing") return Value(charityListing());
    if (key == "profit") return Value(profit());
    if (key == "attributeCount") return Value(static_cast<unsigned long long>(attributeCount()));
    if (key == "userPropertiesString") return Value(userPropertiesString());
    if (key == "privateCommentAsString") {
        auto text = privateCommentAsString();
        return text ? Value(*text) : Value();
    }
    if (key == "hasVariations") return Value(hasVariations());
    // Built from the option rows on each read, so the ids reflect the rows as they are now.
    if (key == "listingEnhancements" || key == "paymentOptions") {
        plat::Array ids;
        for (auto& id : optionIDs(key == "paymentOptions" ? "paymentOptionRefs" : "listingEnhancementRefs")) {
            ids.push_back(Value(id));
        }
        return Value(std::move(ids));
    }
    if (key == "storeCategoryNumber" || key == "storeCategoryNumber2") return Value(0);
    return LKManagedObject::valueForKey(key);
}

// Handles names with side effects before the general tables, so the order of the tests matters. A
// name that matches nothing is stored under itself.
void LKEbayItem::setValueForKey(std::string_view key, const Value& v) {
    for (const auto& m : kMoneyKeys) {
        if (m.key != key) continue;
        setValue(key, m.formatted ? formatMoneyValue(v) : v);
        // The number is taken from the value as given, and nil becomes 0.0, so an earlier amount
        // does not linger in the shadow.
        if (!m.shadow.empty()) setValue(m.shadow, Value(v.isNil() ? 0.0 : v.doubleValue()));
        return;
    }
    if (key == "taxOrVatPercent") return setValue(key, formatTaxOrVATValue(v));
    if (key == "uniqueID") {
        auto current = value("uniqueID");
        // Setting an id equal to the present one is skipped, so the item is not marked as changed
        // for nothing.
        if (current.string() && !current.string()->empty() && current == v) return;
        return setValue(key, v);
    }
    if (key == "charityID") {
        // The cached name belongs to the previous charity. Whoever sets both must therefore set
        // the id first and the name after it.
        setCompanionValue("cacheObject", "charityName", Value());
        return setValue(key, v);
    }
    if (key == "SKU" || key == "sKU") return setValue("sku", v);
    // Has to stand before the scalar lookup: "category" is in that table too, and the plain write
    // there would leave the old cached names in place.
    if (key == "category") return setCategory(v.int64Value());
    if (key == "category2") return setCategory2(v.int64Value());
    if (isFlagName(key) || bitFlagNamed(key)) return setFlag(key, v.boolValue());
    if (key == "enableAutostartWarning") return setFlag("enableAutorestartWarning", v.boolValue());
    if (const auto* s = scalarKey(key)) {
        // A scalar cannot hold nil, so setNilValueForKey decides what becomes of it.
        if (v.isNil()) return setNilValueForKey(key);
        return setValue(s->stored, typedNumber(v, s->type));
    }
    if (key == "itemDescriptionRTFData") {
        return setItemDescriptionRTFData(v.data() ? std::optional(*v.data()) : std::nullopt);
    }
    if (key == "privateComment") {
        auto load = std::dynamic_pointer_cast<LKItemLoad>(companion("itemLoad"));
        // The row's own setter keeps the plain text in step. If there is no row of that class, the
        // code goes on to the companion table below.
        if (load) return load->setPrivateComment(v.data() ? std::optional(*v.data()) : std::nullopt);
    }
    if (key == "attributeSets") {
        // Clears the names cached for the old sets, then goes on to the companion table, which
        // stores the new sets.
        setCompanionValue("cacheObject", "attributeSetNames", Value());
    }
    if (const auto* c = companionKey(key)) return setCompanionValue(c->relationship, c->stored, v);
    setValue(key, v);
}

// Nil becomes 0 for these two names; for other scalars nothing is written and the old value stays.
void LKEbayItem::setNilValueForKey(std::string_view key) {
    if (key == "quantity") setQuantity(0);
    if (key == "lotSizeInteger") setLotSizeInteger(0);
}

// Clears the cached name and path before storing the new number, because they describe the old
// category. A caller that knows the new name must set it afterwards.
void LKEbayItem::setCategory(int64_t category) {
    setCompanionValue("cacheObject", "categoryName", Value());
    setCompanionValue("cacheObject", "categoryPath", Value());
    setValue("firstCategory", Value(static_cast<long long>(category)));
}

void LKEbayItem::setCategory2(int64_t category) {
    setCompanionValue("cacheObject", "category2Name", Value());
    setCompanionValue("cacheObject", "category2Path", Value());
    setValue("secondCategory", Value(static_cast<long long>(category)));
}

// ---- Description

std::shared_ptr<plat::AttributedString> LKEbayItem::itemDescriptionString() {
    // The text is decoded once and then shared with callers until the setter or a turn into a
    // fault drops it.
    if (description_) return description_;
    auto rtf = itemDescriptionRTFData();
    std::optional<plat::AttributedString> text;
    if (rtf) {
        QFError error;
        text = plat::AttributedString::fromRTF(*rtf, &error);
        // Logged only when there is RTF that cannot be read; a missing description is no error.
        if (!text) plat::logf("The description of old item %@ is no RTF document: %@", value("uniqueID"), error);
    }
    // Missing and unreadable descriptions both give an empty text, so callers get no null pointer.
    description_ = std::make_shared<plat::AttributedString>(text ? std::move(*text) : plat::AttributedString());
    return description_;
}

void LKEbayItem::setItemDescriptionString(const std::shared_ptr<plat::AttributedString>& text) {
    setItemDescriptionRTFData(text ? std::optional(text->toRTF()) : std::nullopt);
    // Drops the decoded text, so that the next read is made from the RTF just stored.
    description_.reset();
}

// Gives RTF even for an item without a description, unlike itemDescriptionRTFData, which then
// returns nothing.
plat::Data LKEbayItem::itemDescriptionAsData() { return itemDescriptionString()->toRTF(); }

void LKEbayItem::setItemDescriptionAsData(const plat::Data& rtf) {
    auto text = plat::AttributedString::fromRTF(rtf);
    // Data that is no RTF is stored as an empty description, not passed on as it is.
    setItemDescriptionString(std::make_shared<plat::AttributedString>(text ? std::move(*text) : plat::AttributedString()));
}

std::optional<plat::Data> LKEbayItem::itemDescriptionRTFData() const {
    auto load = companion("itemLoad");
    if (!load) return std::nullopt;
    auto v = load->valueForKey("itemDescription");
    return v.data() ? std::optional(*v.data()) : std::nullopt;
}

void LKEbayItem::setItemDescriptionRTFData(const std::optional<plat::Data>& rtf) {
    if (auto load = std::dynamic_pointer_cast<LKItemLoad>(companion("itemLoad"))) {
        load->setItemDescription(rtf);
    } else if (auto row = companion("itemLoad")) {
        // For a row that is no LKItemLoad, the same two attributes are written by hand, so that
        // RTF and plain text agree here too. Without a row nothing is stored.
        row->setValue("itemDescription", rtf ? Value(*rtf) : Value());
        row->setValue("itemDescriptionAsString", Value(plainTextOfRTF(rtf ? Value(*rtf) : Value()).value_or("")));
    }
}

// Returns the stored plain text without decoding the RTF, and so depends on the setters keeping it
// up to date.
std::optional<std::string> LKEbayItem::itemDescriptionAsString() const {
    auto load = companion("itemLoad");
    auto v = load ? load->valueForKey("itemDescriptionAsString") : Value();
    return v.string() ? std::optional(*v.string()) : std::nullopt;
}

std::optional<std::string> LKEbayItem::privateCommentAsString() const {
    auto load = companion("itemLoad");
    // Decoded from the RTF on each call; the stored "privateCommentString" is not used.
    return load ? plainTextOfRTF(load->valueForKey("privateComment")) : std::nullopt;
}

// ---- Derived values

plat::Array LKEbayItem::categories() const {
    plat::Array out;
    for (const char* key : {"firstCategory", "secondCategory"}) {
        auto v = value(key);
        // Stops at the first gap, so a second category without a first one is not listed.
        if (v.isNil()) break;
        out.push_back(v);
    }
    return out;
}

// Counts just the listing fee, as a loss: a fee of 1.35 gives -1.35, and no fee gives 0. Sales and
// item cost do not enter.
double LKEbayItem::profit() const {
    auto fee = value("listingFee");
    return fee.isNil() ? 0.0 : -fee.doubleValue();
}

Value LKEbayItem::attributeValuesForSetID(const std::string& setID) const {
    auto sets = valueForKey("attributeSets");
    const Value& entry = sets[setID];
    return entry["values"];
}

// Adds up the values of all sets, whether a set holds them as an array or as a dictionary: one
// with an array of 3 and one with a dictionary of 2 give 5.
uint64_t LKEbayItem::attributeCount() const {
    auto sets = valueForKey("attributeSets");
    uint64_t count = 0;
    if (const auto* d = sets.dictionary()) {
        for (const auto& [id, entry] : *d) {
            const Value& values = entry["values"];
            if (const auto* a = values.array()) count += a->size();
            if (const auto* dd = values.dictionary()) count += dd->size();
        }
    }
    return count;
}

// Stores an empty dictionary rather than nil, and clears the cached set names by way of
// setValueForKey.
void LKEbayItem::removeAttributes() { setValueForKey("attributeSets", Value(plat::Dictionary{})); }

// Merges instead of replacing: names given here overwrite the present ones, and the others stay.
// The result is stored as a new dictionary.
void LKEbayItem::updateCustomSpecifics(const plat::Dictionary& specifics) {
    auto current = valueForKey("customItemSpecifics");
    plat::Dictionary merged = current.dictionary() ? *current.dictionary() : plat::Dictionary{};
    for (const auto& [name, v] : specifics) merged[name] = v;
    setValueForKey("customItemSpecifics", Value(std::move(merged)));
}

std::string LKEbayItem::userPropertiesString() const {
    auto properties = valueForKey("userProperties");
    std::string out;
    if (const auto* a = properties.array()) {
        for (const auto& p : *a) {
            if (!out.empty()) out += "#";
            // Pairs are joined in the form "a:1#b:2", with the separator placed before each pair
            // but the first.
            out += p["key"].description() + ":" + p["value"].description();
        }
    }
    return out;
}

plat::Dictionary LKEbayItem::infoDictionaryForOperations() const {
    // "uniqueID" is entered even when nil, whereas the values in the loop below are left out when
    // nil, so readers must expect those keys to be absent.
    plat::Dictionary info{{"uniqueID", value("uniqueID")}};
    for (const auto& [name, stored] : {std::pair{"siteID", "xSiteID"}, {"photoDisplayType", "xPhotoDisplayType"},
                                       {"photoWatermarkType", "photoWatermarkType"}, {"title", "title"},
                                       {"itemID", "itemID"}}) {
        auto v = value(stored);
        if (!v.isNil()) info[name] = v;
    }
    info["hasVariations"] = Value(hasVariations());
    return info;
}

// ---- Life cycle

void LKEbayItem::awakeFromInsert() {
    auto context = managedObjectContext();
    if (!context) return;
    // Gives a new item its companion rows at once. The setters rely on this, since
    // setCompanionValue does not create a missing row but drops the value.
    for (const auto& [entity, relationship] :
         {std::pair{"ItemCacheObject", "cacheObject"}, {"ReturnPolicyObject", "returnPolicyObject"},
          {"BuyerRequirementsObject", "buyerRequirementsObject"}, {"ItemLoad", "itemLoad"},
          {"DesignSetting", "designSetting"}, {"ItemUseFlags", "useFlagsRef"}}) {
        auto row = context->insertNewObjectForEntityForName(entity);
        setValue(relationship, Value(row));
    }
    cachedLastAuctionState_ = -1;
}

// Drops what was read or decoded for the item, so that after it is filled again the values come
// from the rows and not from an earlier state.
void LKEbayItem::didTurnIntoFault() {
    // The list's room goes too: a walk keeps its items as faults until it ends, and the room of every item's
    // companion list would add up with the size of the store.
    companions_ = {};
    description_.reset();
    startedAuctionItemIDs_.reset();
    transactions_.reset();
    cachedLastAuctionState_ = -1;
}
