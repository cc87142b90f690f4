// Scheduler event actions.
#include "model/organisation/LKSchedulerEventAction.h"

#include <algorithm>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBEncoder.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/NotificationCenter.h"

// Describes one listing start to the store and keeps its derived values current. The end date, the
// state-and-date text and the uploaded flag are computed from stored fields on each read, and the
// class info names the fields they depend on because they are indexed. The title is a copy taken
// from the listing, either out of its stored record or through its proxy, and is refreshed only
// when updateTitle() or updateTitleFromListing() is called. updateState() is the path that changes
// the state, saves it and can announce it.
const sdb::ClassInfo& LKSchedulerEventAction::classInfo() {
    using C = LKSchedulerEventAction;
    // endDate and stateAndDateString have a getter only, since they are computed and hold no value
    // of their own.
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::listingUUID, &C::setListingUUID>("listingUUID", sdb::kIndexed),
        sdb::prop<&C::eventUUID, &C::setEventUUID>("eventUUID"),
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::date, &C::setDate>("date", sdb::kIndexed),
        sdb::prop<&C::duration, &C::setDuration>("duration"),
        sdb::prop<&C::accountID, &C::setAccountID>("accountID"),
        sdb::prop<&C::state, &C::setState>("state", sdb::kIndexed),
        sdb::prop<&C::errorString, &C::setErrorString>("errorString"),
        sdb::prop<&C::uploadDate, &C::setUploadDate>("uploadDate"),
        sdb::prop<&C::wasUploaded, &C::setWasUploaded>("wasUploaded", sdb::kIndexed),
        sdb::prop<&C::keep, &C::setKeep>("keep"),
        sdb::prop<&C::endDate>("endDate", sdb::kIndexed),
        sdb::prop<&C::stateAndDateString>("stateAndDateString", sdb::kIndexed),
    };
    // The affects table must mirror what the getters read: endDate() uses date and duration,
    // stateAndDateString() uses state and date, wasUploaded() uses uploadDate. A getter that
    // starts to read another field needs an entry here too.
    static const sdb::ClassInfo info{"LKSchedulerEventAction", &Super::classInfo(), kProperties,
                                     {.affects = {{"duration", {"endDate"}},
                                                  {"date", {"endDate", "stateAndDateString"}},
                                                  {"uploadDate", {"wasUploaded"}},
                                                  {"state", {"stateAndDateString"}}},
                                      .notPersisted = {"keep"}}};
    return info;
}

std::shared_ptr<LKSchedulerEventAction> LKSchedulerEventAction::create(const std::shared_ptr<SDBContext>& context,
                                                                       std::optional<std::string> eventUUID,
                                                                       std::optional<std::string> listingUUID) {
    auto action = create(context);
    if (!action) return nullptr;
    // The listing UUID has to be set before updateTitle(), which finds the listing by it. This
    // method itself does not save the new action.
    action->setListingUUID(std::move(listingUUID));
    action->setEventUUID(std::move(eventUUID));
    action->setUploadDate(std::nullopt);
    action->updateTitle();
    return action;
}

std::optional<plat::Date> LKSchedulerEventAction::endDate() const {
    if (!date_) return std::nullopt;
    // Durations above 30 count as 30 days: 45 gives 2,592,000 seconds after the start, while 7
    // gives 604,800.
    const int64_t days = std::min<int64_t>(duration_, 30);
    return date_->dateByAddingTimeInterval(static_cast<double>(days) * kLKOneDayTimeInterval);
}

std::optional<std::string> LKSchedulerEventAction::stateAndDateString() const {
    if (!date_) return std::nullopt;
    // The state comes first, so the index groups actions by state; those in state Scheduled all
    // begin with "2-".
    return std::to_string(state_) + "-" + SDBEncoder::dateStringFromDate(*date_);
}

// Also gives null when the action has no context. As dead proxies are allowed, a proxy does not
// prove that the listing still exists.
std::shared_ptr<SDBProxy> LKSchedulerEventAction::listing() const {
    if (!listingUUID_ || !context()) return nullptr;
    return context()->proxyObjectForStorageKey(SDBContext::storageKeyForClassName("LKEbayListing", *listingUUID_), true);
}

void LKSchedulerEventAction::updateTitle() {
    // Only the listing's title is wanted. A listing that is not loaded gives it from its stored record, so that
    // actions made for many listings (an import) neither load nor register each whole listing. A loaded listing
    // may hold changes not saved yet, and a listing without a readable record has no stored title to give: those
    // go through the listing.
    const std::shared_ptr<SDBContext>& ctx = context();
    // Reading one value straight out of the record bytes is done only for the FlexBuffers
    // encoding; with another encoding the title comes through the proxy.
    if (listingUUID_ && ctx && ctx->databaseUsesFlexBuffersEncoding()) {
        const std::string key = SDBContext::storageKeyForClassName("LKEbayListing", *listingUUID_);
        if (!ctx->registeredObjectWithStorageKey(key)) {
            if (const std::optional<plat::Data> stored = ctx->dataForStorageKey(key); stored && !stored->empty()) {
                const plat::Value value = ctx->valueForKeyPath("title", &*stored);
                std::optional<std::string> listingTitle;
                // A stored title that is missing or no string leaves listingTitle empty, which
                // clears the action's title below.
                if (const std::string* text = value.string()) listingTitle = *text;
                if (listingTitle != title_) setTitle(std::move(listingTitle));
                return;
            }
        }
    }
    updateTitleFromListing(listing());
}

void LKSchedulerEventAction::updateTitleFromListing(const std::shared_ptr<SDBProxy>& listing) {
    std::optional<std::string> listingTitle;
    if (listing) {
        const plat::Value value = listing->valueForKey("title");
        if (const std::string* text = value.string()) listingTitle = *text;
    }
    // Comparing first avoids marking an unchanged title as a change.
    if (listingTitle != title_) setTitle(listingTitle);
}

void LKSchedulerEventAction::updateState(int64_t state, bool postChangedNotification) {
    // An unchanged state causes neither a save nor a notification, so callers may push the same
    // state to many actions repeatedly.
    if (state == state_) return;
    setState(state);
    // The state is saved before the notification goes out, so an observer that reads the store
    // finds the new value.
    saveRecursively();
    if (postChangedNotification) {
        plat::NotificationCenter::defaultCenter().post(kLKSchedulerEventActionStateChangedNotification, this, {},
                                                       plat::Value(std::static_pointer_cast<plat::Object>(proxy())));
    }
}
