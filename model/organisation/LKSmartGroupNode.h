// LKSmartGroupNode: a smart group of the store seen as an outline node, its found records as its children.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/listings/LKOutlineItemProtocol.h"
#include "model/organisation/LKOutlineGroupProtocol.h"

/// Answers the outline questions for one smart group: its children are the records it found, in their order; it
/// keeps no parent link and its title can be edited. A light wrapper made on demand (the store's smart group cannot
/// know the outline protocols of the model); used on the thread of the group's context.
class LKSmartGroupNode : public LKOutlineGroupProtocol, public LKOutlineItemProtocol {
public:
    /// REQUIRES: a smart group ("group").
    explicit LKSmartGroupNode(std::shared_ptr<SDBSmartGroup> group);
    const std::shared_ptr<SDBSmartGroup>& smartGroup() const { return group_; }

    // Group answers.
    /// The found records. allItemsDeep
    plat::Array allItemsDeep() override { return childrenArray(); }
    /// The found records. allPlainItemsDeep
    plat::Array allPlainItemsDeep() override { return childrenArray(); }
    /// The found records as proxies, in order. children
    plat::Array childrenArray() const override;
    /// childCount
    uint64_t childCount() const override;
    /// The index of the first found record equal to the node; NSNotFound when none. indexOfChild:
    uint64_t indexOfChild(const sdb::Referable& node) const override;
    bool isExpanded() const override { return group_->isExpanded(); }
    void setIsExpanded(bool expanded) override { group_->setIsExpanded(expanded); }
    /// The smart group itself when it found the node, else null. parentGroupForItem:
    std::shared_ptr<SDBObject> parentGroupForNode(const sdb::Referable& node) override;

    // Item answers.
    std::optional<std::string> title() const override { return group_->title(); }
    const std::string& storageKey() const override { return group_->storageKey(); }
    std::string uuid() const override { return group_->uuid(); }
    /// Some record was found. displayItemCount
    bool displayItemCount() const override { return group_->count() > 0; }
    /// The number of found records. itemCountString
    std::optional<std::string> itemCountString() const override { return std::to_string(group_->count()); }
    /// "OV_SmartGroupTemplate". outlineViewImage
    plat::Value outlineViewImage() const override { return plat::Value(std::string("OV_SmartGroupTemplate")); }
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    /// titleLabelEditable
    bool titleLabelEditable() const override { return true; }
    // parentGroupUUID answers nil and setParentGroupUUID: is ignored (the protocol's defaults).

    /// The group answers of a member: an outline group's own, a smart group's through a node made for it; null for
    /// any other member (loads the member's record).
    static std::shared_ptr<LKOutlineGroupProtocol> outlineGroupOfNode(const std::shared_ptr<sdb::Referable>& node);

private:
    std::shared_ptr<SDBSmartGroup> group_;
};
