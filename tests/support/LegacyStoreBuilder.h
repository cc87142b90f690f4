// Builds stores of the old version in code: rows of any entity, items with their companion rows, outline groups, and
// a small sample store with templates, auctions, events, reports, groups, products, orders, PayPal transactions and
// messages.
#pragma once

#include <memory>
#include <string>

#include "platform/Value.h"
#include "platform/coredata/ManagedObjectContext.h"

namespace lktest {

class LegacyStoreBuilder {
public:
    using Object = std::shared_ptr<plat::cd::ManagedObject>;

    /// Creates a new store file at `path` with the old model (the bundle resource "Lotkeeper.momd").
    /// Throws std::runtime_error when the store cannot be made.
    explicit LegacyStoreBuilder(const std::string& path);

    plat::cd::ManagedObjectContext& context() { return *context_; }

    /// A row of the entity with the given attribute and to-one values.
    Object insert(const std::string& entity, const plat::Dictionary& values = {});
    /// An "EbayItem" with its six companion rows ("ItemLoad", "ItemUseFlags", "ItemCacheObject",
    /// "ReturnPolicyObject", "BuyerRequirementsObject", "DesignSetting"), a new unique ID and the given values.
    Object addItem(const std::string& title, int64_t itemState, const plat::Dictionary& values = {});
    /// Records an auction started from a template ("ItemID" row).
    void addStartedAuction(const Object& item, const std::string& ebayItemID, int64_t index);
    /// A group row ("TreeItemGroup", "SmartGroup" or "CategoryGroup") with a new unique ID.
    Object addGroup(const std::string& entity, const std::string& title, const plat::Value& identifier = {});
    /// Files a tree member (item, event, report or group) into a group at a position ("index").
    void addToGroup(const Object& group, const Object& member, int64_t index);
    void save();

    /// Writes the sample store: see the definition for its contents, which the tests rely on. The sample's text
    /// blocks and mail templates go beside it (writeSampleTextFiles).
    static void buildSampleStore(const std::string& path);

    /// Writes a file of the old version's non-keyed archive format whose root is the array. Throws
    /// std::runtime_error when it cannot be written.
    static void writeLegacyArchiveFile(const std::string& path, const plat::Array& root);
    /// RTF data, written by hand rather than by our RTF writer, of a document whose plain text is before + bold +
    /// after, with `bold` set in bold type.
    static plat::Data rtfData(const std::string& before, const std::string& bold, const std::string& after);
    /// The old version's text blocks "Textblocks.lkTextblocks" ("Shipping Info": "We ship within two days.",
    /// "Thank You": "Thanks for your purchase!") and mail templates "Templates.lkMailTemplate" (identifier
    /// "payment-reminder", version 2, title "Payment reminder", subject "Your purchase", message "Please pay
    /// soon.") in the folder.
    static void writeSampleTextFiles(const std::string& folder);

private:
    std::shared_ptr<plat::cd::ManagedObjectContext> context_;
};

}  // namespace lktest
