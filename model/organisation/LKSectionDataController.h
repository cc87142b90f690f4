// LKSectionDataController: the base of the section data controllers (listings, inventory, orders, scheduler events,
// reports, PayPal transactions, eBay messages). It owns a section's three special outline groups and files records
// into the section's tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QFLevelDB/Sources/SDBProxy.h"
#include "model/organisation/LKOutlineGroupProtocol.h"
#include "platform/QFError.h"
#include "platform/Value.h"

class LKDataManager;
class LKImageLibraryManager;
class LKListingImage;
class LKOutlineGroup;
class SDBContext;
class SDBObject;
class SDBSmartGroup;
namespace sdb {
class ClassInfo;
}  // namespace sdb

namespace lk {

/// A folder built in memory and written in one go (a package's file wrapper): regular files and sub-folders by
/// name.
struct FolderContents {
    std::map<std::string, plat::Data> files;
    std::map<std::string, FolderContents> folders;

    /// Creates the folder at `path` (which must not exist yet) with everything in it; false with the error of the
    /// first failed step.
    bool writeToPath(const std::string& path, QFError* error = nullptr) const;
};

}  // namespace lk

/// The prefix of every section's trash identifier. kLKTrashGroupIdentifier
// Shared with the other layer that names the trash groups; whichever header comes first defines it.
#ifndef LK_TRASH_GROUP_IDENTIFIER_DEFINED
#define LK_TRASH_GROUP_IDENTIFIER_DEFINED
inline constexpr const char* kLKTrashGroupIdentifier = "Trash";
#endif
/// Posted around a duplication that reloads its parents, with the controller as object and no user info.
inline constexpr const char* kLKSectionDataControllerWillDuplicateNotification =
    "kLKSectionDataControllerWillDuplicateNotification";
inline constexpr const char* kLKSectionDataControllerDidDuplicateNotification =
    "kLKSectionDataControllerDidDuplicateNotification";

/// A section's controller: it finds or creates the section's root, smart-groups root and trash group by identifier
/// through the data manager (each made on first use, its title corrected to the current language whenever it is
/// looked up anew), inserts and moves records while keeping them out of the trash unless asked, keeps a table from
/// record UUID to the proxy under which a record was last filed, duplicates records and remembers the user's search
/// fields in the user defaults. Subclasses name the section through the hooks.
///
/// There is no outline view in this system: `outlineView` stays a null handle, every call to it goes to nothing, and
/// parents are found through the records' stored parent links.
///
/// Owned by whoever made it (the importer of one import); used on the thread of the store's context, one call at a
/// time.
class LKSectionDataController : public std::enable_shared_from_this<LKSectionDataController> {
public:
    using Node = std::shared_ptr<sdb::Referable>;
    using Group = std::shared_ptr<LKOutlineGroup>;
    /// The platform's outline view; always null here.
    using OutlineView = std::shared_ptr<plat::Object>;
    /// Record UUID to the proxy last filed or looked up for it; an entry lapses when its proxy is freed.
    using ProxyLookupTable = std::unordered_map<std::string, std::weak_ptr<sdb::Referable>>;

    virtual ~LKSectionDataController();

    /// The name of the controller's class, from which the user-defaults key of its search fields is made.
    virtual std::string className() const = 0;

    // ------------------------------------------------------------------------------------------- special groups

    /// The cached root, without lookup or creation. rootGroupNoCreate
    Group rootGroupNoCreate() const { return rootGroup_; }
    /// Found by identifier or made (with the trash as its only member, both saved). rootGroup
    Group rootGroup();
    /// smartGroupsRootGroupNoCreate
    Group smartGroupsRootGroupNoCreate() const { return smartGroupsRootGroup_; }
    /// Found by identifier or made (expanded, with the section's default smart groups). smartGroupsRootGroup
    Group smartGroupsRootGroup();
    /// Found by identifier or made. trashGroup
    Group trashGroup();

    // ------------------------------------------------------------------------------------------- smart groups

    /// The section's smart groups: the members of the smart-groups root, loaded, in order.
    std::vector<std::shared_ptr<SDBSmartGroup>> smartGroups();
    /// reevaluateAllSmartGroups
    void reevaluateAllSmartGroups();
    /// Drops the record's UUID from every smart group of the section that holds it. removeItemWithUUIDFromSmartGroups:
    void removeItemWithUUIDFromSmartGroups(const std::string& uuid);
    /// Installs the filter that keeps records lying anywhere below the section's trash out of the group, unless the
    /// group has a filter already. The filter holds the controller weakly. addObjectIDFilterToSmartGroup:
    void addObjectIDFilterToSmartGroup(const std::shared_ptr<SDBSmartGroup>& group);
    /// Hook: a new smart group titled "Untitled Smart Group" with the trash filter; neither filed nor registered.
    /// newSmartGroup
    virtual std::shared_ptr<SDBSmartGroup> newSmartGroup();
    /// Files the group into the smart-groups root and registers it with the store, evaluating it when asked.
    /// REQUIRES: a group ("inNewSmartGroup"). addNewSmartGroup:evaluateImmediately:
    void addNewSmartGroup(const std::shared_ptr<SDBSmartGroup>& inNewSmartGroup, bool evaluateImmediately = true);
    /// Unregisters the group, takes it out of the smart-groups root and deletes it. REQUIRES: a group
    /// ("inSmartGroup"). removeSmartGroup:
    void removeSmartGroup(const std::shared_ptr<SDBSmartGroup>& inSmartGroup);
    /// The store's full evaluation of the group. reevaluateSmartGroup:
    void reevaluateSmartGroup(const std::shared_ptr<SDBSmartGroup>& group);
    /// Hook called for each stored smart group when the controller is made; the base does nothing.
    /// fixBrokenSmartGroup:
    virtual void fixBrokenSmartGroup(const std::shared_ptr<SDBSmartGroup>& group);

    /// Hook; the base stops with "overwrite in subclass". rootGroupIdentifier
    virtual std::string rootGroupIdentifier() const;
    /// "SmartGroups" + the root identifier. smartGroupsRootGroupIdentifier
    std::string smartGroupsRootGroupIdentifier() const;
    /// "Trash" + the root identifier. trashGroupIdentifier
    std::string trashGroupIdentifier() const;
    /// Hook; the base stops with "overwrite in subclass". rootGroupTitle
    virtual std::string rootGroupTitle() const;
    /// The root title, " - " and the localized "Smart Groups", all upper-cased. smartGroupsRootGroupTitle
    std::string smartGroupsRootGroupTitle() const;
    /// Hook; the base stops with "overwrite in subclass". trashGroupTitle
    virtual std::string trashGroupTitle() const;

    // ------------------------------------------------------------------------------------------- filing

    /// The data manager's save. save
    void save();
    /// Takes the item out of its current parent (saving it), then files it into the group.
    /// moveItem:toGroup:reloadParent:allowTrashAsDestination:
    void moveItem(const Node& item, const Group& group, bool reloadParent, bool allowTrashAsDestination = false);
    /// Files the item at the end of the group (just above the trash in the root), saving.
    /// addItem:toGroup:reloadParent:allowTrashAsDestination:
    void addItem(const Node& item, const Group& group, bool reloadParent, bool allowTrashAsDestination = false);
    /// Files the item at the index of the group. A group in the trash (or the trash itself) becomes the root group
    /// unless the trash is allowed; an index that is NSNotFound or not below the member count appends, and in the
    /// root that means just above the trash. Answers the proxy filed. REQUIRES: an item and a group.
    /// insertItem:atIndex:toGroup:reloadParent:allowTrashAsDestination:saveImmediately:
    Node insertItem(const Node& item, uint64_t index, const Group& group, bool reloadParent,
                    bool allowTrashAsDestination, bool saveImmediately = true);
    /// Files the item just after `after` in after's group (trash not allowed).
    /// insertItem:inSameGroupAfterItem:parentSearchScope:reloadParent:saveImmediatly:
    Node insertItemInSameGroupAfterItem(const Node& item, const Node& after, const Group& parentSearchScope,
                                        bool reloadParent, bool saveImmediately = true);
    /// Nothing to reload without a view. reloadGroupInOutlineView:
    void reloadGroupInOutlineView(const Group& group);
    /// The data manager's store. databaseContext
    std::shared_ptr<SDBContext> databaseContext() const;
    /// The data manager's outlineGroupWithUUID:. outlineGroupWithUUID:
    Group outlineGroupWithUUID(const std::string& uuid) const;

    /// Copies each item (saved with what it references) and files the copy just after its original; answers the
    /// copies as proxies flagged as copied. Items whose copy fails are logged and skipped.
    /// duplicateItems:parentSearchScope:reloadParents:
    std::vector<Node> duplicateItems(const std::vector<Node>& items, const Group& parentSearchScope,
                                     bool reloadParents);

    // ------------------------------------------------------------------------------------------- proxies and parents

    /// primaryProxyEqualToItem:searchScope:
    Node primaryProxyEqualToItem(const Node& item, const Group& searchScope);
    /// For each item: its lookup-table entry, else the node equal to it in its parent below the scope (the root
    /// when nil), which is then entered; items found neither way are left out. primaryProxiesEqualToItems:searchScope:
    std::vector<Node> primaryProxiesEqualToItems(const std::vector<Node>& items, const Group& searchScope);
    /// The group's member at the index, entered in the lookup table. primaryProxyChildOfGroup:atIndex:
    Node primaryProxyChildOfGroup(const Group& group, uint64_t index);
    /// The group named by the item's stored parent link (searched below the scope, the root when nil).
    /// parentForItem:parentSearchScope:returnSmartGroups:
    Group parentForItem(const Node& item, const Group& parentSearchScope, bool returnSmartGroups = true);
    /// nonSmartGroupParentForItem:parentSearchScope:
    Group nonSmartGroupParentForItem(const Node& item, const Group& parentSearchScope);
    /// Whether the item lies anywhere below the group, found through stored parent UUIDs without loading the item.
    /// A nil group answers NO. groupIsParent:ofItem:
    bool groupIsParent(const Group& group, const Node& item) const;

    // ------------------------------------------------------------------------------------------- drag and drop

    /// Hook. Smart groups are dragged only together; the special groups and records shown inside a smart group are
    /// not dragged. shouldStartDragForItems:inOutlineView:
    virtual bool shouldStartDragForItems(const std::vector<Node>& items, const OutlineView& outlineView);
    /// Smart groups go only onto the smart-groups root, nothing goes onto a smart group or below the root's trash,
    /// and any other target must be an outline group. canDropItems:onTarget:atIndex:inOutlineView:draggingSource:
    bool canDropItems(const std::vector<Node>& items, const Node& target, uint64_t index,
                      const OutlineView& outlineView, const plat::Value& draggingSource);
    /// dragOperationForDropItems:onNonGroupTarget:atIndex:inOutlineView:draggingSource:
    uint64_t dragOperationForDropItems(const std::vector<Node>&, const Node&, uint64_t, const OutlineView&,
                                       const plat::Value&) const {
        return 0;
    }
    /// dragOperationOnTableBackgroundForDropItems:inOutlineView:draggingSource:
    uint64_t dragOperationOnTableBackgroundForDropItems(const std::vector<Node>&, const OutlineView&,
                                                        const plat::Value&) const {
        return 0;
    }
    /// shouldPerformDropForItems:onTarget:inOutlineView:draggingSource:
    bool shouldPerformDropForItems(const std::vector<Node>&, const Node&, const OutlineView&,
                                   const plat::Value&) const {
        return true;
    }

    // ------------------------------------------------------------------------------------------- search

    /// The controller's "<class name>-SmartGroupProperties" resource (type "xml") as an array; nil when it is
    /// missing. smartGroupProperties
    std::optional<plat::Array> smartGroupProperties() const;
    /// Hook; the base stops with "implement class for search". classForSearch
    virtual const sdb::ClassInfo* classForSearch() const;
    /// Hook; the base adds nothing. addDefaultSmartGroupsToGroup:
    virtual void addDefaultSmartGroupsToGroup(const Group& group);
    /// Hook; the base answers nil. searchableKeysForSearchField
    virtual std::optional<std::vector<std::string>> searchableKeysForSearchField() const;
    /// Hook; the base answers the key, and the localized "All fields" for nil. titleForSearchKeyMenuItem:
    virtual std::optional<std::string> titleForSearchKeyMenuItem(const std::optional<std::string>& key) const;
    /// Hook; YES. needsToRunFullSearchForSearchString:searchFields:
    virtual bool needsToRunFullSearchForSearchString(const std::string& searchString,
                                                     const std::vector<std::string>& searchFields) const;
    /// Hook; none. additionalSearchResultsForSearchString:searchFields:
    virtual std::vector<Node> additionalSearchResultsForSearchString(const std::string& searchString,
                                                                     const std::vector<std::string>& searchFields);

    /// The search fields the user chose, read from the user defaults when the controller was made.
    /// selectedSearchFields
    const std::optional<plat::Array>& selectedSearchFields() const { return selectedSearchFields_; }
    /// Stores a changed list and writes it to the user defaults (nil removes the key). setSelectedSearchFields:
    void setSelectedSearchFields(const std::optional<plat::Array>& fields);
    /// Class name + "-searchKeys". selectedSearchFieldsDefaultsKey
    std::string selectedSearchFieldsDefaultsKey() const;

    // ------------------------------------------------------------------------------------------- package images

    /// Adds the library files of the pictures to the folder as "image_%05lu.jpg" by their position among all the
    /// pictures; URL pictures are left as they are, every other picture loses its library image. NO when reading a
    /// file failed; pictures without a file are logged and skipped. The error is never set.
    /// exportImages:imagesFileWrapper:imageLibraryManager:error:
    bool exportImages(const std::vector<std::shared_ptr<LKListingImage>>& images, lk::FolderContents& imagesFolder,
                      const LKImageLibraryManager& imageLibraryManager, QFError* error = nullptr);
    /// A new saved picture on the file imported into the library, with the caption, gallery flag and name of the
    /// given one; null (logged) when the file cannot be imported. importListingImage:fromFilePath:imageLibraryManager:
    std::shared_ptr<LKListingImage> importListingImage(const LKListingImage& image,
                                                       const std::optional<std::string>& filePath,
                                                       LKImageLibraryManager& imageLibraryManager);

    /// Hook; YES. shouldSynchOutlineGroups
    virtual bool shouldSynchOutlineGroups() const { return true; }
    /// Hook; YES. shouldSynchSmartGroups
    virtual bool shouldSynchSmartGroups() const { return true; }

    // ------------------------------------------------------------------------------------------- accessors

    const std::shared_ptr<LKDataManager>& dataManager() const { return dataManager_; }
    void setDataManager(std::shared_ptr<LKDataManager> v) { dataManager_ = std::move(v); }
    const OutlineView& outlineView() const { return outlineView_; }
    void setOutlineView(OutlineView v) { outlineView_ = std::move(v); }
    void setRootGroup(Group v) { rootGroup_ = std::move(v); }
    void setSmartGroupsRootGroup(Group v) { smartGroupsRootGroup_ = std::move(v); }
    void setTrashGroup(Group v) { trashGroup_ = std::move(v); }
    const ProxyLookupTable& primaryProxyLookupTable() const { return primaryProxyLookupTable_; }
    void setPrimaryProxyLookupTable(ProxyLookupTable v) { primaryProxyLookupTable_ = std::move(v); }
    /// Lets go of the root and trash groups the controller keeps and empties its lookup table: a long run of filing
    /// (an import step) then leaves no member list of the section in memory once nothing else holds the groups. A
    /// group with unsaved changes is written as it goes; the next use looks the groups up again in the store. The
    /// smart-groups root stays (the store keeps its smart groups registered anyway).
    void releaseLoadedGroups();

protected:
    LKSectionDataController() = default;

    /// Keeps the data manager, prepares the smart-groups root (registering its smart groups with the store) and
    /// reads the search fields. Subclasses' create() run it once a shared_ptr owns the controller.
    /// REQUIRES: a data manager ("inDataManager"). initWithDataManager:
    virtual void initWithDataManager(const std::shared_ptr<LKDataManager>& inDataManager);

    /// Whether the search fields are exactly the one key (a search that the key's lookup answers alone).
    static bool searchFieldsAreOnly(const std::vector<std::string>& searchFields, std::string_view key);
    /// Whether the search fields are empty (all fields) or include the key.
    static bool searchFieldsInclude(const std::vector<std::string>& searchFields, std::string_view key);

    /// The base's new group, searching records of the class by one starting condition (a format and its
    /// argument, if any). Subclasses' newSmartGroup use it.
    std::shared_ptr<SDBSmartGroup> newSmartGroupSearching(const std::string& className, const char* format,
                                                          const std::optional<std::string>& argument = std::nullopt);

    /// Runs initWithDataManager on a new controller of class T.
    template <class T>
    static std::shared_ptr<T> make(const std::shared_ptr<LKDataManager>& dataManager) {
        std::shared_ptr<T> controller(new T());
        controller->initWithDataManager(dataManager);
        return controller;
    }

private:
    /// A special group looked up by identifier, its title corrected and saved when it changed.
    Group lookUpSpecialGroup(const std::string& identifier, const std::string& title);
    void enterInLookupTable(const Node& proxy);
    /// On the smart-groups root's first use: filters installed, groups never evaluated are evaluated.
    void prepareSmartGroupsOfRoot();
    /// At creation: each stored smart group repaired and registered with the store (not evaluated).
    void registerSmartGroupsOfRoot();
    void keepLoaded(const std::shared_ptr<SDBSmartGroup>& group);
    void cumulateSmartGroupChanges(bool cumulate);

    std::shared_ptr<LKDataManager> dataManager_;
    OutlineView outlineView_;
    std::optional<plat::Array> selectedSearchFields_;
    Group rootGroup_;
    Group smartGroupsRootGroup_;
    Group trashGroup_;
    ProxyLookupTable primaryProxyLookupTable_;
    // The table's size after its last sweep of lapsed entries; it is swept again when it has doubled.
    size_t lookupTableSweptSize_ = 0;
    // The section's smart groups stay loaded: their trash filter lives only on the loaded record.
    std::vector<std::shared_ptr<SDBSmartGroup>> loadedSmartGroups_;
};

namespace lk {

/// The records of T behind fetched proxies, in order; proxies of missing records (or of other classes) are left out.
template <class T>
std::vector<std::shared_ptr<T>> loadedRecords(const std::vector<std::shared_ptr<SDBProxy>>& proxies) {
    std::vector<std::shared_ptr<T>> records;
    records.reserve(proxies.size());
    for (const auto& proxy : proxies) {
        if (auto record = proxy ? std::dynamic_pointer_cast<T>(proxy->targetObject()) : nullptr) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

/// Any one record of T among fetched proxies (the first that loads), or null.
template <class T>
std::shared_ptr<T> anyLoadedRecord(const std::vector<std::shared_ptr<SDBProxy>>& proxies) {
    for (const auto& proxy : proxies) {
        if (auto record = proxy ? std::dynamic_pointer_cast<T>(proxy->targetObject()) : nullptr) return record;
    }
    return nullptr;
}

}  // namespace lk
