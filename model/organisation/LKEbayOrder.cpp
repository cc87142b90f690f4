// eBay orders: transactions, flag aggregation and the derived values of the orders section.
#include "model/organisation/LKEbayOrder.h"

#include "QFKit/QFLog.h"
#include "model/listings/LKLocalizedString.h"
#include "model/organisation/LKEbayOrderTransaction.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "platform/AttributedString.h"
#include "platform/SystemLog.h"

namespace {

// The system's text colour (black), the colour new private notes are written in.
constexpr uint32_t kSystemTextColor = 0x000000;

}  // namespace

// Describes the eBay order record to the object store and derives the order's state from its
// transactions. Transactions are held as references; most methods resolve them through
// transactionRecords() and then search, sum or combine them. Status travels upwards: a transaction
// passes itself to an update method, which checks that the order lists it, combines its flags with
// those of its siblings and stores the result on the order. Prices, names, state texts and private
// notes are computed on request from the stored fields.
const sdb::ClassInfo& LKEbayOrder::classInfo() {
    using C = LKEbayOrder;
    // Entries with a getter alone are derived and cannot be set by name. The update methods below
    // address flags by these names as text, so renaming an entry means changing the key lists
    // there too.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::transactions, &C::setTransactions>("transactions"),
        sdb::prop<&C::paid, &C::setPaid>("paid", sdb::kIndexed),
        sdb::prop<&C::shipped, &C::setShipped>("shipped", sdb::kIndexed),
        sdb::prop<&C::paymentInstructionsSent, &C::setPaymentInstructionsSent>("paymentInstructionsSent",
                                                                               sdb::kIndexed),
        sdb::prop<&C::refunded, &C::setRefunded>("refunded", sdb::kIndexed),
        sdb::prop<&C::returned, &C::setReturned>("returned"),
        sdb::prop<&C::feedbackLeft, &C::setFeedbackLeft>("feedbackLeft", sdb::kIndexed),
        sdb::prop<&C::feedbackReceived, &C::setFeedbackReceived>("feedbackReceived"),
        sdb::prop<&C::buyerID, &C::setBuyerID>("buyerID", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::sellerID, &C::setSellerID>("sellerID", sdb::kIndexed),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID", sdb::kIndexed),
        sdb::prop<&C::buyerCheckoutMessage, &C::setBuyerCheckoutMessage>("buyerCheckoutMessage"),
        sdb::prop<&C::paidTime, &C::setPaidTime>("paidTime"),
        sdb::prop<&C::shippedTime, &C::setShippedTime>("shippedTime"),
        sdb::prop<&C::amountPaid, &C::setAmountPaid>("amountPaid"),
        sdb::prop<&C::status, &C::setStatus>("status", sdb::kIndexed),
        sdb::prop<&C::checkoutStatus, &C::setCheckoutStatus>("checkoutStatus"),
        sdb::prop<&C::address, &C::setAddress>("address"),
        sdb::prop<&C::gspAddress, &C::setGspAddress>("gspAddress"),
        sdb::prop<&C::invoiceAddress, &C::setInvoiceAddress>("invoiceAddress"),
        sdb::prop<&C::shippingDetails, &C::setShippingDetails>("shippingDetails"),
        sdb::prop<&C::externalTransactionIDs, &C::setExternalTransactionIDs>("externalTransactionIDs"),
        sdb::prop<&C::internalOrderID, &C::setInternalOrderID>("internalOrderID"),
        sdb::prop<&C::privateNotesData, &C::setPrivateNotesData>("privateNotesData"),
        sdb::prop<&C::shipmentTrackingNumber, &C::setShipmentTrackingNumber>("shipmentTrackingNumber",
                                                                             sdb::kIndexed),
        sdb::prop<&C::firstExternalTransactionID>("firstExternalTransactionID", sdb::kIndexed),
        sdb::prop<&C::buyerName>("buyerName", sdb::kIndexed | sdb::kFullText),
        sdb::prop<&C::quantityPurchased>("quantityPurchased", sdb::kIndexed),
        sdb::prop<&C::anyTransactionFeedbackReceived>("anyTransactionFeedbackReceived", sdb::kIndexed),
        sdb::prop<&C::allTransactionsFeedbackLeft>("allTransactionsFeedbackLeft", sdb::kIndexed),
        // Derived values read by name only.
        sdb::prop<&C::orderDate>("orderDate"),
        sdb::prop<&C::buyerEmail>("buyerEmail"),
        sdb::prop<&C::firstListingTitle>("firstListingTitle"),
        sdb::prop<&C::firstItemID>("firstItemID"),
        sdb::prop<&C::showCheckoutNotCompletedMessage>("showCheckoutNotCompletedMessage"),
        sdb::prop<&C::totalPriceLocalizedString>("totalPriceLocalizedString"),
        sdb::prop<&C::marketplace>("marketplace"),
        sdb::prop<&C::totalPayPalFeesLocalizedString>("totalPayPalFeesLocalizedString"),
    };
    // A derived, indexed value has no setter of its own, so whatever it reads must be listed under
    // affects or affectsThrough, or its index entry goes stale. The exact index list repeats the
    // properties flagged kIndexed above and adds isRead and orderID; keep the two in step when
    // changing either.
    static const sdb::ClassInfo info{
        "LKEbayOrder", &Super::classInfo(), kProperties,
        {.autoDelete = false,
         .affects = {{"externalTransactionIDs", {"firstExternalTransactionID"}},
                     {"address", {"buyerName"}},
                     {"transactions", {"anyTransactionFeedbackReceived", "quantityPurchased"}},
                     {"feedbackReceived", {"anyTransactionFeedbackReceived"}},
                     {"allTransactionsFeedbackLeft", {"feedbackLeft"}},
                     // The derived value reads the order's own flag: its entry moves with that flag.
                     {"feedbackLeft", {"allTransactionsFeedbackLeft"}}},
         // The base order stores "orderID" without an index; eBay orders are looked up by it.
         .indexedExactly =
             std::vector<std::string_view>{"isRead", "orderID", "buyerID", "sellerID", "firstExternalTransactionID",
                                           "paymentInstructionsSent", "paid", "shipped", "status", "buyerName",
                                           "quantityPurchased", "refunded", "anyTransactionFeedbackReceived",
                                           "allTransactionsFeedbackLeft", "feedbackLeft", "accountID",
                                           "shipmentTrackingNumber"},
         // Values read from the buyer address and from the transactions move when those records change, not
         // only when the order's references to them are replaced.
         .affectsThrough = {{"address.name", {"buyerName"}},
                            {"transactions.quantityPurchased", {"quantityPurchased"}},
                            {"transactions.feedbackReceived", {"anyTransactionFeedbackReceived"}}}}};
    return info;
}

bool LKEbayOrder::initWithContext(const std::shared_ptr<SDBContext>& context) {
    return LKOrder::initWithContext(context);
}

// Shows how many entries there are beyond the first: three transactions give "+2", one gives "+0".
// It counts the stored references, including those that no longer resolve to a record.
std::optional<std::string> LKEbayOrder::itemCountString() const {
    const size_t count = transactions_ ? transactions_->size() : 0;
    // An order without transactions counts no extra items (rather than wrapping below zero).
    return "+" + std::to_string(count > 0 ? count - 1 : 0);
}

// A checkout message from the buyer takes precedence over the state image of the base order; an
// empty message counts as none.
plat::Value LKEbayOrder::outlineViewStateImage() const {
    if (buyerCheckoutMessage_ && !buyerCheckoutMessage_->empty()) {
        return plat::Value(std::string("OV_BuyerMessageTemplate"));
    }
    return LKOrder::outlineViewStateImage();
}

// Resolves the references in list order and leaves out those without a record, so the result can
// be shorter than the stored list and its entries are never null.
std::vector<std::shared_ptr<LKEbayOrderTransaction>> LKEbayOrder::transactionRecords() const {
    std::vector<std::shared_ptr<LKEbayOrderTransaction>> records;
    if (!transactions_) return records;
    records.reserve(transactions_->size());
    for (const plat::Value& element : *transactions_) {
        if (auto record = sdb::Ref<LKEbayOrderTransaction>::fromValue(element).get()) records.push_back(record);
    }
    return records;
}

// Compares through the reference handles, so an entry counts as listed without being fetched here
// as a transaction record. Elements that are not references are skipped.
bool LKEbayOrder::listsTransaction(const LKEbayOrderTransaction& transaction) const {
    if (!transactions_) return false;
    for (const plat::Value& element : *transactions_) {
        auto handle = element.objectAs<sdb::Referable>();
        if (handle && handle->isEqualTo(transaction)) return true;
    }
    return false;
}

// Null and already listed transactions are ignored, so adding twice leaves a single entry and does
// not repeat the status update.
void LKEbayOrder::addTransaction(const std::shared_ptr<LKEbayOrderTransaction>& transaction) {
    if (!transaction || listsTransaction(*transaction)) return;
    // Works on a copy and stores it through the setter, so that the change is noticed and the
    // values depending on the list follow. The list must be stored before the status update,
    // because the update methods of the order refuse a transaction that is not listed.
    plat::Array list = transactions_.value_or(plat::Array());
    list.push_back(sdb::Ref<LKEbayOrderTransaction>(transaction).toValue());
    setTransactions(std::move(list));
    transaction->setOrderID(orderID());
    transaction->updateParentOrderStatusFlags();
}

// Amounts to a logical AND: the order's flag is true only when the given value and the flag of
// every other resolved transaction are true. With value true and siblings true and false the
// answer is false; a sole transaction passes its own value on. When value is false, both ways out
// return false.
bool LKEbayOrder::flagOverTransactions(bool value, std::string_view key, const LKEbayOrderTransaction& transaction,
                                       const std::vector<std::shared_ptr<LKEbayOrderTransaction>>& transactions) {
    for (const auto& other : transactions) {
        // The reporting transaction is represented by the value passed in, so its own entry is
        // left out of the comparison.
        if (other->isEqualTo(transaction)) continue;
        const plat::Value otherValue = other->valueForKey(key);
        // A missing or non-numeric value counts as false.
        const plat::Number* flag = otherValue.number();
        if ((flag && flag->boolValue()) != value) return false;
    }
    return value;
}

// Combines the new value with the sibling flags before storing it, so one paid transaction of two
// does not make the order paid. A transaction the order does not list is logged and changes
// nothing.
void LKEbayOrder::updateBoolValue(bool value, std::string_view key, const LKEbayOrderTransaction& transaction) {
    if (!listsTransaction(transaction)) {
        plat::logf("%@ called for not owning transaction", "updateBoolValue:forKey:forTransaction:");
        return;
    }
    setValueForKey(plat::Value(plat::Number::fromBool(flagOverTransactions(value, key, transaction, transactionRecords()))),
                   key);
    save();
}

// Brings seven flags up to date in one pass, each by the same rule as updateBoolValue. The
// siblings are resolved once and reused for every key, and one save covers all the flags instead
// of one save per flag.
void LKEbayOrder::updateStatusFromTransaction(const LKEbayOrderTransaction& transaction) {
    if (!listsTransaction(transaction)) {
        plat::logf("%@ called for not owning transaction", "updateBoolValue:forKey:forTransaction:");
        plat::logf("%@ called for not owning transaction", "updateStringValue:forKey:forTransaction:");
        return;
    }
    const auto transactions = transactionRecords();
    // Each key is read from the transaction and written to the order under the same name, so both
    // classes must offer a property of that name.
    for (const char* key :
         {"paid", "shipped", "paymentInstructionsSent", "refunded", "returned", "feedbackLeft", "feedbackReceived"}) {
        const bool value = transaction.valueForKey(key).boolValue();
        const plat::Value flag(plat::Number::fromBool(flagOverTransactions(value, key, transaction, transactions)));
        if (valueForKey(key) != flag) setValueForKey(flag, key);  // a flag that holds already is not set again
    }
    save();
    const auto tracking = transaction.shipmentTrackingNumber();
    setValueForKey(tracking ? plat::Value(*tracking) : plat::Value(), "shipmentTrackingNumber");
}

// Texts are not combined across transactions: the last one reported replaces the order's value,
// and an absent text clears it. Unlike updateBoolValue, this does not call save() itself.
void LKEbayOrder::updateStringValue(const std::optional<std::string>& value, std::string_view key,
                                    const LKEbayOrderTransaction& transaction) {
    if (!listsTransaction(transaction)) {
        plat::logf("%@ called for not owning transaction", "updateStringValue:forKey:forTransaction:");
        return;
    }
    setValueForKey(value ? plat::Value(*value) : plat::Value(), key);
}

std::shared_ptr<LKEbayOrderTransaction> LKEbayOrder::transactionWithID(std::string_view transactionID) const {
    for (const auto& transaction : transactionRecords()) {
        if (transaction->transactionID() == transactionID) return transaction;
    }
    return nullptr;
}

// Returns the first match in list order, so when several transactions share an item ID the later
// ones are not reached.
std::shared_ptr<LKEbayOrderTransaction> LKEbayOrder::transactionWithEbayItemID(std::string_view itemID) const {
    for (const auto& transaction : transactionRecords()) {
        if (transaction->itemID() == itemID) return transaction;
    }
    return nullptr;
}

// Expects an item ID and a transaction ID joined by exactly one dash: "110-220" looks for item
// "110" with transaction "220". Texts such as "110" or "1-2-3" are rejected before any transaction
// is resolved. Both parts must match, since an item ID alone need not single out one transaction.
std::shared_ptr<LKEbayOrderTransaction> LKEbayOrder::transactionWithOrderLineItemID(
    std::string_view lineItemID) const {
    const size_t dash = lineItemID.find('-');
    if (dash == std::string_view::npos || lineItemID.find('-', dash + 1) != std::string_view::npos) return nullptr;
    const std::string_view itemID = lineItemID.substr(0, dash);
    const std::string_view transactionID = lineItemID.substr(dash + 1);
    for (const auto& transaction : transactionRecords()) {
        if (transaction->itemID() == itemID && transaction->transactionID() == transactionID) return transaction;
    }
    return nullptr;
}

// Looks at the first stored reference only. If that one does not resolve the answer is null, even
// when later ones would, so it can differ from the first element of transactionRecords().
std::shared_ptr<LKEbayOrderTransaction> LKEbayOrder::firstTransaction() const {
    if (!transactions_ || transactions_->empty()) return nullptr;
    return sdb::Ref<LKEbayOrderTransaction>::fromValue(transactions_->front()).get();
}

// One transaction with feedback is enough here, whereas the order's own feedbackReceived flag,
// when set by the update methods, needs all of them. With feedback on one of two transactions this
// is true and that flag is false.
bool LKEbayOrder::anyTransactionFeedbackReceived() const {
    for (const auto& transaction : transactionRecords()) {
        if (transaction->feedbackReceived()) return true;
    }
    return false;
}

// The gspAddress wins only when it resolves and has values; an empty record falls back to the
// ordinary address. The buyer's name and phone below are read from the ordinary address in either
// case.
sdb::Ref<LKAddress> LKEbayOrder::shippingAddress() const {
    auto gsp = gspAddress_.get();
    if (gsp && gsp->hasValues()) return gspAddress_;
    return address_;
}

std::optional<std::string> LKEbayOrder::buyerName() const {
    auto address = address_.get();
    return address ? address->name() : std::nullopt;
}

std::optional<std::string> LKEbayOrder::buyerPhone() const {
    auto address = address_.get();
    return address ? address->phone() : std::nullopt;
}

// Gives the index a single text to hold out of the list. Only the first element is considered: if
// it is not a string the answer is nil and the second is not tried.
std::optional<std::string> LKEbayOrder::firstExternalTransactionID() const {
    if (!externalTransactionIDs_ || externalTransactionIDs_->empty()) return std::nullopt;
    const std::string* first = externalTransactionIDs_->front().string();
    return first ? std::optional<std::string>(*first) : std::nullopt;
}

// Adds up units, not entries: two transactions of 2 and 3 pieces give 5, while itemCountString()
// shows "+1" for them.
int64_t LKEbayOrder::quantityPurchased() const {
    int64_t sum = 0;
    for (const auto& transaction : transactionRecords()) sum += transaction->quantityPurchased();
    return sum;
}

// The first transaction stands for the whole order; 0 is the answer when there is none.
int64_t LKEbayOrder::siteID() const {
    auto first = firstTransaction();
    return first ? first->siteID() : 0;
}

// Shown for unfinished checkouts up to and including 60 days after creation (60 × 86400 = 5184000
// seconds). An order without a creation time has no age to compare and keeps the message.
bool LKEbayOrder::showCheckoutNotCompletedMessage() const {
    constexpr double kSixtyDays = 5184000.0;
    if (checkoutCompleted()) return false;
    const auto created = createdTime();
    return !created || plat::Date::now().timeIntervalSinceDate(*created) <= kSixtyDays;
}

// Like the title and item ID below, this is taken from the first transaction alone and is nil
// without one.
std::optional<std::string> LKEbayOrder::buyerEmail() const {
    auto first = firstTransaction();
    return first ? first->buyerEmail() : std::nullopt;
}

std::optional<std::string> LKEbayOrder::firstListingTitle() const {
    auto first = firstTransaction();
    return first ? first->auctionTitle() : std::nullopt;
}

std::optional<std::string> LKEbayOrder::firstItemID() const {
    auto first = firstTransaction();
    return first ? first->itemID() : std::nullopt;
}

std::optional<std::string> LKEbayOrder::totalPriceLocalizedString() const {
    auto total = totalPrice();
    return total ? std::optional<std::string>(total->localizedCurrencyString()) : std::nullopt;
}

std::optional<std::string> LKEbayOrder::marketplace() const { return lk::localizedString("eBay"); }

// Answers from the PayPal transaction cached on the order and does not look one up, so without a
// cached one the fees, and the text made from them, are null.
std::shared_ptr<LKAmount> LKEbayOrder::totalPayPalFees() const {
    return cachedPaypalTransaction_ ? cachedPaypalTransaction_->fee().get() : nullptr;
}

std::optional<std::string> LKEbayOrder::totalPayPalFeesLocalizedString() const {
    auto fees = totalPayPalFees();
    return fees ? std::optional<std::string>(fees->localizedCurrencyString()) : std::nullopt;
}

// Prefers the name and falls back to the user ID; userIDOrName() uses the opposite preference.
// Both are nil only when neither is known.
std::optional<std::string> LKEbayOrder::nameOrUserID() const {
    auto name = buyerName();
    return name ? name : buyerID_;
}

std::optional<std::string> LKEbayOrder::userIDOrName() const { return buyerID_ ? buyerID_ : buyerName(); }

// Name "Ann" with ID "ann7" gives "Ann (ann7)"; without a name the ID stands alone, without
// brackets.
std::optional<std::string> LKEbayOrder::nameAndUserID() const {
    auto name = buyerName();
    if (!name) return buyerID_;
    return *name + " (" + buyerID_.value_or("(null)") + ")";
}

// The checks run from the highest state down, so the first that holds decides: an order both paid
// and shipped yields 5, not 4. Being unread matters only when none of the flags above is set, so
// an unread paid order is still 5. The results are positions in the text table of
// localizedStateString(), and the two must be changed together.
int64_t LKEbayOrder::sortableState() const {
    if (returned_) return 8;
    if (refunded_) return 7;
    if (feedbackLeft_) return 6;
    if (paid_) return 5;
    if (shipped_) return 4;
    if (paymentInstructionsSent_) return 3;
    if (!isRead()) return 0;
    if (checkoutStatus_ == 2) return 2;
    return 1;
}

std::optional<std::string> LKEbayOrder::localizedStateString() const {
    static const char* const kTexts[] = {"New",  "Recent",        "Checkout Complete", "Payment Instructions Sent",
                                         "Shipped", "Paid",       "Feedback Left",     "Refunded",
                                         "Returned"};
    const int64_t state = sortableState();
    // Guards the table access; the bound 8 is the index of the last text and has to grow with the
    // table.
    if (state < 0 || state > 8) return std::nullopt;
    return lk::localizedString(kTexts[state]);
}

// The sums add in float, one step per transaction, and make a single amount record at the end rather than one
// intermediate record per step.
std::shared_ptr<LKAmount> LKEbayOrder::totalPrice() const {
    // Each price is multiplied by its quantity: 2.50 × 2 and 1.00 × 3 give 8.00. A transaction
    // without a price adds nothing, and an order without transactions gives an amount of 0 with no
    // currency.
    float sum = 0.0f;
    std::optional<std::string> currencyCode;
    bool first = true;
    for (const auto& transaction : transactionRecords()) {
        auto price = transaction->totalPrice().get();
        // The currency comes from the first resolved transaction only. If that one has no price
        // the total carries no currency code, even if later ones do; amounts are added as they
        // are, without conversion.
        if (first && price) currencyCode = price->currencyCode();
        first = false;
        sum = sum + (price ? price->amount() : 0.0f) * static_cast<float>(transaction->quantityPurchased());
    }
    return LKAmount::create(context(), sum, currencyCode);
}

// Takes the amount getter as a member pointer, so the shipping sums share one loop. Unlike
// totalPrice(), it does not multiply by quantity and leaves the currency unset; missing amounts
// count as 0.
std::shared_ptr<LKAmount> LKEbayOrder::sumOf(sdb::Ref<LKAmount> (LKEbayOrderTransaction::*amount)() const) const {
    float sum = 0.0f;
    for (const auto& transaction : transactionRecords()) {
        auto part = ((*transaction).*amount)().get();
        sum = sum + (part ? part->amount() : 0.0f);
    }
    return LKAmount::create(context(), sum, std::nullopt);
}

std::shared_ptr<LKAmount> LKEbayOrder::actualShippingCost() const {
    return sumOf(&LKEbayOrderTransaction::actualShippingCost);
}

std::shared_ptr<LKAmount> LKEbayOrder::shippingServiceCost() const {
    return sumOf(&LKEbayOrderTransaction::shippingServiceCost);
}

// Returns the plain text only; colours and other attributes of the stored notes are not part of
// it.
std::optional<std::string> LKEbayOrder::privateCommentString() const {
    if (!privateNotesData_) return std::nullopt;
    return privateNotesData_->text().string();
}

// Nil removes the notes altogether, while an empty text stores empty notes. Any other text
// replaces the notes as a whole, in the single system text colour.
void LKEbayOrder::setPrivateCommentString(const std::optional<std::string>& text) {
    if (!text) {
        setPrivateNotesData(nullptr);
        return;
    }
    plat::TextAttributes attributes;
    attributes.color = kSystemTextColor;
    plat::AttributedString notes;
    notes.append(*text, attributes);
    setPrivateNotesData(lk::StoredAttributedString::wrap(std::move(notes)));
}

// Existing notes are read as plain text, extended on a new line and written back, so "a" followed
// by "b" becomes two lines in one colour and earlier formatting is not carried over. The first
// comment gets no leading line break.
void LKEbayOrder::appendComment(const std::string& text) {
    if (privateNotesData_) {
        setPrivateCommentString(privateCommentString().value_or("") + "\n" + text);
    } else {
        setPrivateCommentString(text);
    }
}
