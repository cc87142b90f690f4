// An old store written through the legacy item classes (values by the item's accessor names, companion rows made
// with each item), then read back through a legacy data manager as the import reads it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "LK6_Sources/LKAuctionDataManager.h"
#include "LK6_Sources/LKEbayItem.h"
#include "platform/Uuid.h"
#include "tests/support/LegacyObjectContext.h"

namespace lktest {

class LegacyItemStore {
public:
    using Row = std::shared_ptr<plat::cd::ManagedObject>;

    explicit LegacyItemStore(std::string path) : path_(std::move(path)), writer_(openLegacyObjectContext(path_)) {}

    /// A new item in the state with a new unique ID and the values set through the item's setters.
    LKEbayItemPtr addItem(const std::string& title, int32_t state, const plat::Dictionary& values = {}) {
        auto item = std::dynamic_pointer_cast<LKEbayItem>(writer_->insertNewObjectForEntityForName("EbayItem"));
        if (!item) throw std::runtime_error("no old item class");
        item->setItemState(state);
        item->setValueForKey("title", plat::Value(title));
        item->setUniqueID(plat::Value(plat::newUUIDString()));
        for (const auto& [key, value] : values) item->setValueForKey(key, value);
        return item;
    }
    /// A started auction of the item: a new item in the state with the eBay item ID and start time, recorded as
    /// the template's started auction at the position.
    LKEbayItemPtr addStartedAuction(const LKEbayItemPtr& item, const std::string& ebayItemID, int64_t index,
                                    int32_t state, const std::string& startTime, const plat::Dictionary& values = {}) {
        auto auction = addItem("auction " + ebayItemID, state, values);
        auction->setValueForKey("itemID", plat::Value(ebayItemID));
        auction->setValueForKey("startTime", plat::Value(startTime));
        recordStartedAuction(item, ebayItemID, index);
        return auction;
    }
    /// Only the record of a started auction (an ID that may have no auction behind it).
    void recordStartedAuction(const LKEbayItemPtr& item, const std::string& ebayItemID, int64_t index) {
        auto row = writer_->insertNewObjectForEntityForName("ItemID");
        row->setValue("itemID", plat::Value(ebayItemID));
        row->setValue("index", plat::Value(plat::Number::fromInt64(index)));
        row->setValue("item", plat::Value(std::static_pointer_cast<plat::Object>(item)));
    }
    /// A row of the entity with the values.
    Row insert(const std::string& entity, const plat::Dictionary& values = {}) {
        auto row = writer_->insertNewObjectForEntityForName(entity);
        for (const auto& [key, value] : values) row->setValue(key, value);
        return row;
    }
    /// A group row ("TreeItemGroup", "SmartGroup") with a new unique ID.
    Row addGroup(const std::string& entity, const std::string& title, const plat::Value& identifier = {}) {
        return insert(entity, {{"title", plat::Value(title)},
                               {"identifier", identifier},
                               {"uniqueID", plat::Value(plat::newUUIDString())}});
    }
    /// The templates root group of the old tree.
    Row addTemplatesRoot() { return addGroup("TreeItemGroup", kLKRootTemplatesTreeItemGroupTitle); }
    /// Files a member at the end of the group's members.
    void addToGroup(const Row& group, const Row& member) {
        member->setValue("index", plat::Value(plat::Number::fromInt64(nextIndex_++)));
        group->addObject("items", member);
    }

    /// Saves what was written and answers a new legacy data manager reading the store.
    std::shared_ptr<LKAuctionDataManager> openManager() {
        QFError error;
        if (!writer_->save(&error)) throw std::runtime_error("cannot save old store: " + error.text());
        auto manager = LKAuctionDataManager::create();
        manager->setDatabasePath(path_);
        return manager;
    }
    /// The item of the unique ID as the manager reads it.
    static LKEbayItemPtr read(LKAuctionDataManager& manager, const LKEbayItemPtr& written) {
        return std::dynamic_pointer_cast<LKEbayItem>(
            manager.itemWithUniqueID(written->valueForKey("uniqueID").stringValue()));
    }

private:
    std::string path_;
    std::shared_ptr<plat::cd::ManagedObjectContext> writer_;
    int64_t nextIndex_ = 0;
};

}  // namespace lktest
