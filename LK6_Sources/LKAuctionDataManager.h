// The one access point to the previous version's store: its model, the open copy of the store, saving, the fetches
// of items, messages, products and option rows with their caches, and the loading of the old outline trees.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LK6_Sources/LKManagedObject.h"
#include "LK6_Sources/LKTreeItemGroup.h"
#include "platform/NotificationCenter.h"
#include "platform/QFError.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"

inline constexpr const char* kLKDatabaseErrorOccuredNotification = "DatabaseErrorOccured";
inline constexpr const char* kLKDataManagerSavedTemplateNotification = "DataManagerSavedTemplateNotification";
inline constexpr const char* kLKRootTemplatesTreeItemGroupTitle = "TemplatesRootGroup";
inline constexpr const char* kLKRootAuctionsTreeItemGroupTitle = "AuctionsRootGroup";
inline constexpr const char* kLKEventsTreeCategoryGroupIdentifier = "EventsTreeCategoryGroup";
inline constexpr const char* kLKReportsTreeCategoryGroupIdentifier = "ReportsTreeCategoryGroup";
inline constexpr const char* kLKLostAndFoundAuctionsGroupIdentifier = "LostAndFoundAuctions";
inline constexpr const char* kLKLostAndFoundTemplatesGroupIdentifier = "LostAndFoundTemplates";
/// The count answered when the store cannot count (the platform's "not found").
inline constexpr int64_t kLKNotFound = INT64_MAX;

/// One per process (sharedLKAuctionDataManager); tests make their own with create(). The store is opened on the
/// first use of managedObjectContext() after databasePath is set, and stays open. Used from one thread at a time
/// (the connection queue of the call under way); only the shared instance's creation is thread-safe.
class LKAuctionDataManager : public plat::Object {
public:
    using ObjectPtr = std::shared_ptr<plat::cd::ManagedObject>;
    using Objects = std::vector<ObjectPtr>;
    using Conditions = std::vector<plat::cd::FetchCondition>;

    /// sharedLKAuctionDataManager
    static std::shared_ptr<LKAuctionDataManager> sharedLKAuctionDataManager();
    /// A manager of its own (init).
    static std::shared_ptr<LKAuctionDataManager> create();
    ~LKAuctionDataManager() override;
    std::string className() const override { return "LKAuctionDataManager"; }

    // Store access.
    std::optional<std::string> databasePath() const;
    void setDatabasePath(std::optional<std::string> path);
    plat::Date lastItemDatabaseChangeDate() const;
    /// The model of the bundle resource "Lotkeeper" of type "momd", with the entities "EbayOrder", "EbayMessage",
    /// "PayPalTransaction" and "Address" given the classes "LK6EbayOrder", "LK6EbayMessage", "LK6PayPalTransaction"
    /// and "LK6Address". nullptr (with the error posted) when the resource is missing or invalid.
    std::shared_ptr<plat::cd::ManagedObjectModel> managedObjectModel();
    /// The context of the store at databasePath, opened on first use: the file is opened read-write so that its
    /// "-wal" is applied, then set query-only. A failure posts "DatabaseErrorOccured" with this manager as object and
    /// {"error": the error}, and answers nullptr; the next call tries again.
    std::shared_ptr<plat::cd::ManagedObjectContext> managedObjectContext();
    /// Whether the store is open (a successful managedObjectContext() happened).
    bool hasOpenStore() const { return context_ != nullptr; }
    /// Posts "DataManagerSavedTemplateNotification" for every updated item, then saves. YES without a context or
    /// without changes. On failure NO, the error stored and logged "Error while saving context: %@".
    /// saveManagedObjectContext:
    bool saveManagedObjectContext(QFError* error = nullptr);
    static plat::Dictionary persistentStoreOptions();
    /// Posts "DatabaseErrorOccured" with the error as object and no user information.
    /// postErrorOccurredNotificationForError:
    void postErrorOccurredNotificationForError(const QFError& error);

    // Fetching. Errors are posted as "DatabaseErrorOccured" and answer nil.
    /// executeFetchRequest:inManagedObjectContext: (nullptr: the manager's context)
    std::optional<Objects> executeFetchRequest(const plat::cd::FetchRequest& request,
                                               std::shared_ptr<plat::cd::ManagedObjectContext> context = nullptr);
    /// "EbayItem" rows matching all conditions; limit 0 for all. fetchItemsWithPredicate:fetchLimit:
    std::optional<Objects> fetchItemsWithPredicate(const Conditions& predicate, uint64_t fetchLimit = 0);
    std::optional<Objects> allEbayItems() { return fetchItemsWithPredicate({}); }
    std::optional<Objects> allTemplates() { return fetchItemsWithPredicate(itemIsTemplatePredicate()); }
    std::optional<Objects> allAuctions() { return fetchItemsWithPredicate(itemIsAuctionPredicate()); }
    static Conditions itemIsTemplatePredicate();
    static Conditions itemIsAuctionPredicate();
    /// templatesWithDescriptionContainingString:
    std::optional<Objects> templatesWithDescriptionContainingString(const std::string& text);

    // Started items and items by identity.
    /// populateItemIDToMangagedObjectIDCache
    void populateItemIDToMangagedObjectIDCache();
    /// auctionWithEbayItemID:
    ObjectPtr auctionWithEbayItemID(const std::optional<std::string>& itemID);
    /// templatesUsedToStartAuctionWithEBayID:
    Objects templatesUsedToStartAuctionWithEBayID(const std::string& auctionID);
    /// templateUsedToStartAuctionWithEBayID: REQUIRES: an ID.
    ObjectPtr templateUsedToStartAuctionWithEBayID(const std::optional<std::string>& inAuctionID);
    /// itemWithUniqueID:
    ObjectPtr itemWithUniqueID(const std::optional<std::string>& uniqueID);
    /// objectForManagedObjectID:
    ObjectPtr objectForManagedObjectID(const std::optional<plat::cd::ObjectID>& objectID);
    /// The same as auctionWithEbayItemID: (the keys are not used). auctionObjectWithEbayItemID:requestedKeys:
    ObjectPtr auctionObjectWithEbayItemID(const std::optional<std::string>& itemID,
                                          const std::vector<std::string>& requestedKeys);
    /// The template conditions and "ANY startedAuctionItemIDRefs.itemID == ebayID".
    /// templatesUsedToStartAuctionWithEBayIDPredicate:
    static Conditions templatesUsedToStartAuctionWithEBayIDPredicate(const std::string& ebayID);
    /// The item's cached state of its last started auction, worked out once: the auction of the last of its
    /// startedAuctionItemIDs updates its state, whose value (0 without an auction) is cached on the item.
    /// stateOfLastStartedAuctionFromItem:
    int64_t stateOfLastStartedAuctionFromItem(const ObjectPtr& item);
    /// The context's object for the ID. itemWithManagedObjectID:
    ObjectPtr itemWithManagedObjectID(const std::optional<plat::cd::ObjectID>& objectID) {
        return objectForManagedObjectID(objectID);
    }
    /// The object of an ID's URI form ("x-coredata://EbayItem/p12"); nullptr for a URI that names no object, after
    /// the log line "Error while accessing item for managed object id %@: %@". objectForManagedObjectIDURIRepresentation:
    ObjectPtr objectForManagedObjectIDURIRepresentation(const std::string& uri);
    /// The item unique IDs migrated so far; nothing in the service fills or reads the set. migratedItemUniqueIDs
    std::unordered_set<std::string>& migratedItemUniqueIDs() { return migratedItemUniqueIDs_; }
    /// resolvePossibleProxyItem: the proxied item of an item proxy, else the argument.
    static plat::Value resolvePossibleProxyItem(const plat::Value& itemOrProxy);

    // Option rows and images.
    /// paymentOptionObjectForOptionID:inManagedObjectContext:
    ObjectPtr paymentOptionObjectForOptionID(const std::optional<std::string>& optionID,
                                             std::shared_ptr<plat::cd::ManagedObjectContext> context = nullptr);
    /// enhancementObjectForOptionID:inManagedObjectContext:
    ObjectPtr enhancementObjectForOptionID(const std::optional<std::string>& optionID,
                                           std::shared_ptr<plat::cd::ManagedObjectContext> context = nullptr);
    /// The first "EbayImage" with the "imageURL", else a new image of the URL; nullptr without a URL.
    /// dropzoneMarkerImageWithURL:
    plat::Value dropzoneMarkerImageWithURL(const std::optional<std::string>& url);
    /// cachedImageForURL:inManagedObjectContext:
    ObjectPtr cachedImageForURL(const std::optional<std::string>& url,
                                std::shared_ptr<plat::cd::ManagedObjectContext> context = nullptr);

    // Messages.
    /// messageEntryWithMessageID:isAlert:
    ObjectPtr messageEntryWithMessageID(const std::optional<std::string>& messageID, bool isAlert);
    ObjectPtr messageWithMessageID(const std::optional<std::string>& id) { return messageEntryWithMessageID(id, false); }
    ObjectPtr alertWithMessageID(const std::optional<std::string>& id) { return messageEntryWithMessageID(id, true); }
    /// Messages not deleted ("deleted" nil or 0), of the item and the account when given, by "creationDate".
    /// messagesAndAlertsForEbayItem:accountID:
    std::optional<Objects> messagesAndAlertsForEbayItem(const plat::Value& item,
                                                        const std::optional<std::string>& accountID = std::nullopt);
    std::optional<Objects> ebayMessagesAndAlertsForAccountID(const std::optional<std::string>& accountID) {
        return messagesAndAlertsForEbayItem({}, accountID);
    }
    std::optional<Objects> allEbayMessages() { return messagesAndAlertsForEbayItem({}); }
    /// existingEbayMessageIDs
    std::vector<std::string> existingEbayMessageIDs();

    // Products.
    /// productWithSKU:skuIsPrefix:
    ObjectPtr productWithSKU(const std::optional<std::string>& sku, bool skuIsPrefix);
    ObjectPtr productWithSKU(const std::optional<std::string>& sku) { return productWithSKU(sku, false); }
    ObjectPtr productWithSKUPrefix(const std::optional<std::string>& sku) { return productWithSKU(sku, true); }
    /// allProductsSortedBy: (empty key: unsorted)
    std::optional<Objects> allProductsSortedBy(const std::string& key = {}, bool ascending = true);
    std::optional<Objects> allProducts() { return allProductsSortedBy(); }

    // Trees.
    /// existingGroupObjectForIdentifier:
    ObjectPtr existingGroupObjectForIdentifier(const std::optional<std::string>& identifier);
    /// rootGroupObjectForSpecialTitle: REQUIRES: one of the two root titles.
    ObjectPtr rootGroupObjectForSpecialTitle(const std::string& inString);
    /// The tree below a group row, loaded without recursion. Nil, with the error posted, for folders nested more than
    /// 1,000 levels deep. loadGroupHierarchyFromRootGroupObject: REQUIRES: a row.
    std::shared_ptr<LKTreeItemGroup> loadGroupHierarchyFromRootGroupObject(const ObjectPtr& inGroupObject);
    std::shared_ptr<LKTreeItemGroup> loadTemplatesRootGroup();
    std::shared_ptr<LKTreeItemGroup> loadAuctionsRootGroup();
    std::shared_ptr<LKTreeItemGroup> loadEventsRootGroup();
    std::shared_ptr<LKTreeItemGroup> loadReportsRootGroup();

    /// Before the store is first opened: open it for writing, as the previous version's application did (the
    /// import never does; its copy is opened query-only).
    void setWritable(bool writable) { writable_ = writable; }
    /// Whether the store is checked for damage when it opens (a damaged store then fails to open with the error);
    /// an import asks for it, so that missing data is never taken for no data.
    void setChecksForDamage(bool checks) { checksForDamage_ = checks; }

    // Writing. The import never calls these; they keep the store consistent when they are used.
    /// A new item (its companion rows made with it). insertNewItem
    ObjectPtr insertNewItem();
    /// A new message with a new unique ID. insertNewEbayMessageIsAlert:
    ObjectPtr insertNewEbayMessageIsAlert(bool isAlert);
    /// Posts "DataManagerSavedTemplateNotification" with the item of an item or proxy.
    /// postSavedTemplateNotificationForItem:
    void postSavedTemplateNotificationForItem(const plat::Value& itemOrProxy);
    /// Saves, then takes each item off the queue and posts the notification for it. saveContextForChangedItems:
    void saveContextForChangedItems(const Objects& items);
    /// saveContextForChangedItem:
    void saveContextForChangedItem(const ObjectPtr& item);
    /// Queues the item; ten queued items are saved at once. queueSaveContextForChangedItem:
    void queueSaveContextForChangedItem(const ObjectPtr& item);
    const Objects& itemsQueuedForSaving() const { return itemsQueuedForSaving_; }
    /// Deletes the item of an item or proxy; an auction's eBay ID is recorded as deleted. deleteEbayItem:
    bool deleteEbayItem(const plat::Value& itemOrProxy);
    /// Records the eBay ID once. addDeletedAuctionItemID:
    void addDeletedAuctionItemID(const std::string& itemID);
    /// newDeletedAuctionItemIDFetchRequest
    plat::cd::FetchRequest newDeletedAuctionItemIDFetchRequest() const;
    /// isAuctionItemIDDeleted: (rows not yet saved count)
    bool isAuctionItemIDDeleted(const std::string& itemID);
    /// kLKNotFound when the store cannot count. deletedAuctionItemIDsCount
    int64_t deletedAuctionItemIDsCount();
    /// removeAllDeletedAuctionItemIDs
    void removeAllDeletedAuctionItemIDs();
    /// deleteManagedObject:
    void deleteManagedObject(const ObjectPtr& object);
    /// Sets each value of the dictionary whose key is not to be ignored; a key that cannot be set is logged and
    /// the next one follows. updateManagedObject:withInfo:ignoringKeys:
    void updateManagedObject(const ObjectPtr& object, const plat::Dictionary& info,
                             const std::vector<std::string>& ignoringKeys = {});
    /// faultAllEntries
    void faultAllEntries();

    // Trees written back into group rows.
    /// The one group row of the unique ID; surplus rows are deleted with a log line. existingGroupObjectForUniqueID:
    ObjectPtr existingGroupObjectForUniqueID(const std::optional<std::string>& uniqueID);
    /// A new row of the group's entity with its unique ID (made first when empty). createSavingGroupObjectForGroup:
    ObjectPtr createSavingGroupObjectForGroup(LKTreeItemGroup& group);
    /// copyValuesFromGroup:toSavingGroup:groupIndex:
    void copyValuesFromGroup(const LKTreeItemGroup& group, const ObjectPtr& row, int64_t index);
    /// The group's row with its values and exactly its members. saveHierarchyRecursiveForGroup:groupIndex:groupsToKeep:
    ObjectPtr saveHierarchyRecursiveForGroup(LKTreeItemGroup& group, int64_t index,
                                             std::unordered_set<ObjectPtr>* groupsToKeep = nullptr);
    /// REQUIRES: one of the four root identifiers. saveHierarchyForRootGroup:groupsToKeep:
    void saveHierarchyForRootGroup(LKTreeItemGroup& rootGroup, std::unordered_set<ObjectPtr>* groupsToKeep = nullptr);
    /// With all four roots, group rows no tree holds are deleted and lost rows recovered.
    /// saveHierarchyForTemplatesRootGroup:auctionsRootGroup:eventsRootGroup:reportsRootGroup:error:
    bool saveHierarchyForTemplatesRootGroup(const std::shared_ptr<LKTreeItemGroup>& templates,
                                            const std::shared_ptr<LKTreeItemGroup>& auctions,
                                            const std::shared_ptr<LKTreeItemGroup>& events,
                                            const std::shared_ptr<LKTreeItemGroup>& reports, QFError* error = nullptr);
    /// Only with the user default "importLostDataBaseItems": items and groups no group holds go to "Lost & Found".
    /// cleanupDatabaseAndCollectLostItems
    void cleanupDatabaseAndCollectLostItems();
    /// recoverLostItemGroup:
    void recoverLostItemGroup(const ObjectPtr& group);
    /// REQUIRES: an item ("nil != inItem"). recoverLostItem:
    void recoverLostItem(const ObjectPtr& inItem);
    /// The "Lost & Found" group below the auctions or templates root, made when missing. REQUIRES: that root
    /// ("Parent for lost & found group must be present"). recoveredLostItemsGroupForAuctions:
    ObjectPtr recoveredLostItemsGroupForAuctions(bool forAuctions);

private:
    LKAuctionDataManager() = default;
    void touchItemDatabase();
    Objects deletedAuctionItemIDRows();
    void databaseErrorOccured(const plat::Notification& notification);
    ObjectPtr optionObject(const char* entity, std::unordered_map<std::string, ObjectPtr>& cache,
                           const std::optional<std::string>& optionID,
                           std::shared_ptr<plat::cd::ManagedObjectContext> context);
    ObjectPtr uniqueGroup(const char* key, const std::string& value, const char* multipleMessage);
    /// A group node with the row's values and no children; `smart` is set for a smart group's row.
    static std::shared_ptr<LKTreeItemGroup> newGroupNode(const plat::cd::ManagedObject& row,
                                                         std::shared_ptr<class LKSmartGroup>& smart);
    ObjectPtr resolve(const plat::cd::ObjectID& id, QFError* error);

    mutable std::mutex pathMutex_;
    std::optional<std::string> databasePath_;
    plat::Date lastItemDatabaseChangeDate_ = plat::Date::now();
    std::shared_ptr<plat::cd::ManagedObjectModel> model_;
    std::shared_ptr<plat::cd::ManagedObjectContext> context_;
    plat::ObserverToken errorObservation_;
    // Caches: eBay item ID and unique ID to object ID, option rows by option ID, starting template by auction ID
    // (nil: known to have none).
    std::unordered_map<std::string, plat::cd::ObjectID> itemIDCache_;
    std::unordered_map<std::string, plat::cd::ObjectID> uniqueIDCache_;
    std::unordered_map<std::string, ObjectPtr> enhancementCache_;
    std::unordered_map<std::string, ObjectPtr> paymentOptionCache_;
    std::unordered_map<std::string, std::optional<plat::cd::ObjectID>> startingTemplateCache_;
    std::unordered_set<std::string> migratedItemUniqueIDs_;
    Objects itemsQueuedForSaving_;
    bool writable_ = false;
    bool checksForDamage_ = false;
};
