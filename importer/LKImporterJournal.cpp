// Import journal: entries, text form and coded form.
#include "importer/LKImporterJournal.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "model/listings/LKEbayListing.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace {

// The coded form's keys: encodeForConnection writes them and decode refuses a dictionary with a
// key outside this set, so a changed spelling makes journals unreadable to a peer that uses the
// old one.
constexpr const char* kListingsKey = "listingsNotProperlyImported";
constexpr const char* kEventsKey = "disabledSchedulerEvents";
constexpr const char* kItemsNotImportedKey = "itemsNotImported";

// Titles are shown to the user: one of extreme size (a damaged or hostile store) is shortened in the journal.
constexpr size_t kMaxShownTitleBytes = 1024;

std::string shownTitle(const std::optional<std::string>& title) {
    return title ? plat::shortenedForDisplay(*title, kMaxShownTitleBytes) : "???";
}

// Looks a word up in the strings table; without translations the key is the text.
std::string localized(const char* key) { return key; }

// Tests that a value is a dictionary of strings with at least the given keys. Extra keys pass if
// they hold strings too. Decode relies on this when it dereferences dictionary() and string()
// without further tests.
bool isStringEntry(const plat::Value& v, std::initializer_list<const char*> keys) {
    const plat::Dictionary* d = v.dictionary();
    if (!d) return false;
    for (const auto& [k, value] : *d)
        if (!value.isString()) return false;
    for (const char* k : keys)
        if (!d->count(k)) return false;
    return true;
}

/// One text per distinct triple of a listed scheduler event's texts: each part is preceded by its length.
std::string eventKey(const std::string& uuid, const std::string& date, const std::string& title) {
    // The lengths keep the parts apart: "ab", "c", "" gives "2:ab1:c0:" and "a", "bc", "" gives
    // "1:a2:bc0:", while plain joining would give "abc" for both.
    std::string key;
    for (const std::string* part : {&uuid, &date, &title}) {
        key += std::to_string(part->size());
        key += ':';
        key += *part;
    }
    return key;
}

}  // namespace

void LKImporterJournal::addListingNotProperlyImported(LKEbayListing& listing) {
    // The state word is that of the state the listing has now, not the one it was converted with.
    listing.updateListingStateAndSaveIfChanged();
    // The mutex is first taken inside this overload, so the state update and its possible save run
    // without the journal being locked.
    addListingNotProperlyImported(listing.uuid(), listing.listingState(), listing.title());
}

void LKImporterJournal::addListingNotProperlyImported(const std::string& uuid, int64_t listingState,
                                                      const std::optional<std::string>& title) {
    plat::Dictionary entry{{"uuid", uuid},
                           {"state", listingStateStringFromState(listingState)},
                           {"title", shownTitle(title)}};
    std::lock_guard lock(mutex_);
    // Assignment rather than emplace, which would keep the older entry for the same UUID.
    listings_[uuid] = std::move(entry);
}

void LKImporterJournal::addDisabledSchedulerEvent(const std::string& uuid, plat::Date date,
                                                  const std::optional<std::string>& title) {
    // Formatted before the lock is taken. The duplicate check uses these shown texts, so two dates
    // that format alike, or two long titles shortened to the same text, count as equal.
    std::string shownDate = eventDateStringFromDate(date), shown = shownTitle(title);
    std::lock_guard lock(mutex_);
    // The same event is listed once; the keys make that check constant time for a long list.
    if (!eventKeys_.emplace(eventKey(uuid, shownDate, shown)).second) return;
    // The key was recorded under the same lock, which keeps eventKeys_ and events_ in step. The
    // texts can be moved now because the key has its own copy of them.
    events_.push_back(plat::Value(
        plat::Dictionary{{"uuid", uuid}, {"date", std::move(shownDate)}, {"title", std::move(shown)}}));
}

void LKImporterJournal::addItemNotImported(const std::string& kind, const std::optional<std::string>& title,
                                           const std::string& reason) {
    // Unlike events, these entries are not checked for duplicates: two items with the same kind,
    // title and reason give two lines.
    plat::Value entry(plat::Dictionary{{"kind", kind}, {"title", shownTitle(title)}, {"reason", reason}});
    std::lock_guard lock(mutex_);
    itemsNotImported_.push_back(std::move(entry));
}

std::string LKImporterJournal::listingStateStringFromState(int64_t state) {
    // Numbers between the groups fall through to "unknown": 4 is "prepared", but 0, 5 and 12 are
    // "unknown".
    if (state >= 1 && state <= 4) return localized("prepared");
    if (state == 10 || state == 11) return localized("running");
    if (state == 20 || state == 21) return localized("ended");
    return localized("unknown");
}

std::string LKImporterJournal::eventDateStringFromDate(plat::Date date) {
    // Made once per thread (making one loads locale data); one formatter is not safe for two threads at once.
    thread_local const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort));
    // ICU returns null when it cannot make a formatter for the locale; the date's own description
    // then stands in.
    if (!formatter) return date.description();
    icu::UnicodeString text;
    // ICU dates count milliseconds since 1970, so 1.5 seconds is passed as 1500.
    formatter->format(date.timeIntervalSince1970() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string LKImporterJournal::journalStringForListingInfo(const plat::Dictionary& info) {
    plat::Value v(info);
    return plat::format("[%@]: %@\n", v["state"], v["title"]);
}

std::string LKImporterJournal::journalStringForSchedulerEventInfo(const plat::Dictionary& info) {
    plat::Value v(info);
    return plat::format("[%@]: %@\n", v["date"], v["title"]);
}

std::string LKImporterJournal::journalStringForItemNotImportedInfo(const plat::Dictionary& info) {
    plat::Value v(info);
    // The reason is not part of this text; it stays in the entry and travels in the coded form.
    return plat::format("[%@]: %@\n", v["kind"], v["title"]);
}

std::string LKImporterJournal::stringJournal() const {
    // Held for the whole text, so the three sections show one state of the journal. The line
    // helpers called below are static and take no lock, which avoids a deadlock on this
    // non-recursive mutex.
    std::lock_guard lock(mutex_);
    std::string text;
    // A section is a heading, a blank line, its entries and a closing blank line: one running
    // listing called Lamp gives "Listings:\n\n[running]: Lamp\n\n".
    if (!listings_.empty()) {
        text += plat::format("%@:\n\n", localized("Listings"));
        for (const auto& [uuid, entry] : listings_)
            if (entry.dictionary()) text += journalStringForListingInfo(*entry.dictionary());
        text += "\n";
    }
    if (!events_.empty()) {
        text += plat::format("%@:\n\n", localized("Scheduler Events"));
        for (const auto& entry : events_)
            if (entry.dictionary()) text += journalStringForSchedulerEventInfo(*entry.dictionary());
        text += "\n";
    }
    if (!itemsNotImported_.empty()) {
        text += plat::format("%@:\n\n", localized("Not Imported"));
        for (const auto& entry : itemsNotImported_)
            if (entry.dictionary()) text += journalStringForItemNotImportedInfo(*entry.dictionary());
        text += "\n";
    }
    return text;
}

plat::AttributedString LKImporterJournal::attributedStringJournal() const {
    // No lock here, since stringJournal takes the mutex itself and locking it twice on one thread
    // is undefined.
    return plat::AttributedString(stringJournal());
}

plat::Dictionary LKImporterJournal::listingsNotProperlyImported() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

plat::Array LKImporterJournal::disabledSchedulerEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

plat::Array LKImporterJournal::itemsNotImported() const {
    std::lock_guard lock(mutex_);
    return itemsNotImported_;
}

bool LKImporterJournal::isEmpty() const {
    std::lock_guard lock(mutex_);
    return listings_.empty() && events_.empty() && itemsNotImported_.empty();
}

plat::Dictionary LKImporterJournal::encodeForConnection() const {
    std::lock_guard lock(mutex_);
    // These two keys are written even when their collections are empty.
    plat::Dictionary coded{{kListingsKey, listings_}, {kEventsKey, events_}};
    if (!itemsNotImported_.empty()) coded.emplace(kItemsNotImportedKey, itemsNotImported_);
    return coded;
}

std::shared_ptr<LKImporterJournal> LKImporterJournal::decode(const plat::Dictionary& coded) {
    plat::Value v(coded);
    const plat::Value& listings = v[kListingsKey];
    const plat::Value& events = v[kEventsKey];
    const plat::Value& notImported = v[kItemsNotImportedKey];
    for (const auto& [key, value] : coded)
        if (key != kListingsKey && key != kEventsKey && key != kItemsNotImportedKey) return nullptr;
    // A missing key reads as nil and leaves its collection empty; a key with the wrong type of
    // value rejects the whole journal.
    if (!listings.isNil() && !listings.isDictionary()) return nullptr;
    if (!events.isNil() && !events.isArray()) return nullptr;
    if (!notImported.isNil() && !notImported.isArray()) return nullptr;
    auto journal = std::make_shared<LKImporterJournal>();
    if (listings.isDictionary()) {
        for (const auto& [uuid, entry] : *listings.dictionary())
            if (!isStringEntry(entry, {"uuid", "state", "title"})) return nullptr;
        // Filled without the lock, because no other thread can know the new journal yet.
        journal->listings_ = *listings.dictionary();
    }
    if (events.isArray()) {
        for (const auto& entry : *events.array())
            if (!isStringEntry(entry, {"uuid", "date", "title"})) return nullptr;
        journal->events_ = *events.array();
        // The keys are not part of the coded form and are rebuilt here, so that an event added
        // after decoding is still recognised as a duplicate.
        for (const auto& entry : journal->events_) {
            const plat::Dictionary& d = *entry.dictionary();
            // The three required keys were checked above, so a size of 3 means there are no
            // others.
            if (d.size() == 3) journal->eventKeys_.insert(eventKey(*entry["uuid"].string(), *entry["date"].string(),
                                                                   *entry["title"].string()));
        }
    }
    if (notImported.isArray()) {
        for (const auto& entry : *notImported.array())
            if (!isStringEntry(entry, {"kind", "title", "reason"})) return nullptr;
        journal->itemsNotImported_ = *notImported.array();
    }
    return journal;
}

void LKImporterJournal::registerForConnections() {
    ipc::registerClass(kClassName, [](const plat::Dictionary& coded) -> plat::ObjectPtr { return decode(coded); });
}
