// Builds stores of the old version in code: rows of any entity, items with their companion rows, outline groups, and
// a small sample store with templates, auctions, events, reports, groups, products, orders, PayPal transactions and
// messages.
#pragma once

#include <cstdint>
#include <map>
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
    /// "ReturnPolicyObject", "BuyerRequirementsObject", "DesignSetting"), a new unique ID and the given values;
    /// `companionValues` gives values of companion rows by entity name.
    Object addItem(const std::string& title, int64_t itemState, const plat::Dictionary& values = {},
                   const std::map<std::string, plat::Dictionary>& companionValues = {});
    /// Records an auction started from a template ("ItemID" row).
    void addStartedAuction(const Object& item, const std::string& ebayItemID, int64_t index);
    /// A group row ("TreeItemGroup", "SmartGroup" or "CategoryGroup") with a new unique ID.
    Object addGroup(const std::string& entity, const std::string& title, const plat::Value& identifier = {});
    /// Files a tree member (item, event, report or group) into a group at a position ("index").
    void addToGroup(const Object& group, const Object& member, int64_t index);
    /// The sample's two smart groups over items (one by title, one by state), filed into `root` from `firstIndex` on.
    void addSampleSmartGroupsOverItems(const Object& root, int64_t firstIndex);
    void save();

    /// Writes the sample store: see the definition for its contents, which the tests rely on. The sample's text
    /// blocks and mail templates go beside it (writeSampleTextFiles).
    static void buildSampleStore(const std::string& path);

    /// What buildScaleStore wrote, counted by kind.
    struct ScaleCounts {
        int64_t units = 0;  // blocks of six items
        int64_t items = 0, templates = 0, auctions = 0, folders = 0, localPictures = 0, webPictures = 0;
        int64_t products = 0, orders = 0, payments = 0, messages = 0, events = 0, reports = 0, smartGroups = 0;
        int64_t rows = 0;  // every row inserted
    };
    /// Writes a large store in the sample store's proportions: `items` rounded up to whole units of six items, each
    /// unit like the sample (three templates, two of them in a folder of their own, the first with a local picture
    /// and all with a web picture and a description; three auctions started from them in the sample's states and
    /// spread over the months of several years; two products, one with a web picture; three orders of one sale
    /// each with an address; two PayPal payments; four messages; one event with two actions; one report). The
    /// sample's three smart groups, category groups and text files are written once. The local pictures are small
    /// distinct JPEG files written into `picturesFolder`. Rows go to the store in saves of a few units, so that the
    /// builder's own memory stays small. Throws std::runtime_error when the store cannot be made.
    static ScaleCounts buildScaleStore(const std::string& path, int64_t items, const std::string& picturesFolder);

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
