// LKEbayBestOfferOptions: its property table and its summary.
#include "model/listings/LKEbayBestOfferOptions.h"

#include "model/listings/LKLocalizedString.h"

// Keeps a listing's best-offer switches and its two price thresholds, each threshold an LKAmount
// record of its own. The currency has no field here: setCurrencyCode() passes it on to the
// thresholds. The summary reads the switches alone and shows no prices.
const sdb::ClassInfo& LKEbayBestOfferOptions::classInfo() {
    using C = LKEbayBestOfferOptions;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::useBestOffer, &C::setUseBestOffer>("useBestOffer"),
        sdb::prop<&C::autoAcceptBestOffer, &C::setAutoAcceptBestOffer>("autoAcceptBestOffer"),
        sdb::prop<&C::autoAcceptBestOfferPrice, &C::setAutoAcceptBestOfferPrice>("autoAcceptBestOfferPrice"),
        sdb::prop<&C::autoDeclineBestOffer, &C::setAutoDeclineBestOffer>("autoDeclineBestOffer"),
        sdb::prop<&C::autoDeclineBestOfferPrice, &C::setAutoDeclineBestOfferPrice>("autoDeclineBestOfferPrice"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayBestOfferOptions", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

void LKEbayBestOfferOptions::setCurrencyCode(const std::optional<std::string>& code) {
    // Only thresholds present now get the code; one assigned later keeps its own until this is
    // called again.
    if (auto accept = autoAcceptBestOfferPrice_.get()) accept->adoptCurrencyCode(code);
    if (auto decline = autoDeclineBestOfferPrice_.get()) decline->adoptCurrencyCode(code);
}

std::optional<std::string> LKEbayBestOfferOptions::summaryForSiteID(int64_t) const {
    // The main switch wins: with it off, automatic answers that are still set are not mentioned.
    if (!useBestOffer_) return std::nullopt;
    // Both together must be tested first, or the accept case below would hide the decline.
    if (autoAcceptBestOffer_ && autoDeclineBestOffer_) return lk::localizedString("Automatically Accept/Decline");
    if (autoAcceptBestOffer_) return lk::localizedString("Automatically Accept");
    if (autoDeclineBestOffer_) return lk::localizedString("Automatically Decline");
    return lk::localizedString("Enabled");
}
