// LKImporterJournal: what an import failed to carry over cleanly (listings whose store categories did not migrate,
// scheduler events imported switched off, old items that could not be converted or read at all), sent to the client
// with the reply of a complete import and rendered as plain text or RTF. Thread-safe: one mutex guards the
// collections.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/AttributedString.h"
#include "platform/Date.h"
#include "platform/Value.h"
#include "platform/ipc/Message.h"

class LKEbayListing;

class LKImporterJournal : public ipc::Codable {
public:
    static constexpr const char* kClassName = "LKImporterJournal";

    LKImporterJournal() = default;
    std::string className() const override { return kClassName; }
    std::string description() const override { return stringJournal(); }

    /// Brings the listing's state up to date (updateListingStateAndSaveIfChanged, which saves it when the state
    /// changes), then records it under its UUID with that state and its title; a second entry for the same listing
    /// replaces the first. A title of nil shows as "???", one over 1 KiB shortened with "…". REQUIRES: the caller's thread may use the listing's
    /// store. addListingNotProperlyImported:
    void addListingNotProperlyImported(LKEbayListing& listing);
    /// The entry itself, for a listing whose state is already up to date.
    void addListingNotProperlyImported(const std::string& uuid, int64_t listingState,
                                       const std::optional<std::string>& title);
    /// Appends an event entry unless an equal one (same UUID, date text and title) is recorded. addDisabledSchedulerEvent:
    void addDisabledSchedulerEvent(const std::string& uuid, plat::Date date, const std::optional<std::string>& title);

    /// Appends an entry for an old item that could not be carried over at all: what it was ("Listing", "Order",
    /// ...), its title (nil shows as "???") and why, for the log reader.
    void addItemNotImported(const std::string& kind, const std::optional<std::string>& title,
                            const std::string& reason);

    /// "prepared", "running", "ended" or "unknown". listingStateStringFromState:
    static std::string listingStateStringFromState(int64_t state);
    /// The date in the current locale's short date and short time style. eventDateStringFromDate:
    static std::string eventDateStringFromDate(plat::Date date);
    /// "[state]: title\n". journalStringForListingInfo:
    static std::string journalStringForListingInfo(const plat::Dictionary& info);
    /// "[date]: title\n". journalStringForSchedulerEventInfo:
    static std::string journalStringForSchedulerEventInfo(const plat::Dictionary& info);
    /// "[kind]: title\n".
    static std::string journalStringForItemNotImportedInfo(const plat::Dictionary& info);
    /// The whole journal as text; empty for an empty journal. stringJournal
    std::string stringJournal() const;
    /// The text of stringJournal as an attributed string without attributes; toRTF() gives its RTF document.
    /// attributedStringJournal
    plat::AttributedString attributedStringJournal() const;

    /// UUID -> {"uuid", "state", "title"}.
    plat::Dictionary listingsNotProperlyImported() const;
    /// [{"uuid", "date", "title"}] in the order recorded.
    plat::Array disabledSchedulerEvents() const;
    /// [{"kind", "title", "reason"}] in the order recorded.
    plat::Array itemsNotImported() const;
    bool isEmpty() const;

    /// The coded form {"listingsNotProperlyImported": dictionary, "disabledSchedulerEvents": array}, with
    /// "itemsNotImported": array only when some old item could not be carried over (a journal without such entries
    /// keeps the two-key form every client reads).
    plat::Dictionary encodeForConnection() const override;
    /// A journal from its coded form; nil unless the keys hold only the collections and strings the form allows.
    /// initWithCoder:
    static std::shared_ptr<LKImporterJournal> decode(const plat::Dictionary& coded);
    /// Lets connections decode journals (the class is allowed only where a method's schema names it).
    static void registerForConnections();

private:
    mutable std::mutex mutex_;
    plat::Dictionary listings_;
    plat::Array events_;
    std::set<std::string> eventKeys_;  // one for each entry of events_ with no keys but its three
    plat::Array itemsNotImported_;
};
