// LKEbayBuyerRequirements: its property table and its description.
#include "model/listings/LKEbayBuyerRequirements.h"

#include "model/listings/LKLocalizedString.h"
#include "platform/Format.h"

// Publishes the buyer blocks to the record layer as named getter and setter pairs, and joins the
// blocks that are switched on into one line of text. The text is built from the fields at each
// call, so it follows the setters with nothing to refresh.
const sdb::ClassInfo& LKEbayBuyerRequirements::classInfo() {
    using C = LKEbayBuyerRequirements;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::requireShipToCountry, &C::setRequireShipToCountry>("requireShipToCountry"),
        sdb::prop<&C::limitUnpaidItemStrikes, &C::setLimitUnpaidItemStrikes>("limitUnpaidItemStrikes"),
        sdb::prop<&C::maximumUnpaidItemStrikesPeriod, &C::setMaximumUnpaidItemStrikesPeriod>("maximumUnpaidItemStrikesPeriod"),
        sdb::prop<&C::maximumUnpaidItemStrikesCount, &C::setMaximumUnpaidItemStrikesCount>("maximumUnpaidItemStrikesCount"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    static const sdb::ClassInfo info{"LKEbayBuyerRequirements", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

std::string LKEbayBuyerRequirements::localizedDescription() const {
    std::string text;
    if (requireShipToCountry_) text = lk::localizedString("Block buyers from countries to which I don\u2019t ship");
    // The separator is added only after a country text. With both flags on, a count of 2 and a
    // period of 6, the untranslated result ends in ", 2 unpaid item strikes within 6 months."; the
    // full stop belongs to this part.
    if (limitUnpaidItemStrikes_) {
        if (!text.empty()) text += ", ";
        text += plat::format("%ld %@ %ld %@.", maximumUnpaidItemStrikesCount_,
                             lk::localizedString("unpaid item strikes within"), maximumUnpaidItemStrikesPeriod_,
                             lk::localizedString("months"));
    }
    return text;
}
