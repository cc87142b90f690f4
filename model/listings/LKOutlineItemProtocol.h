// LKOutlineItemProtocol: the contract of every record shown in an outline tree (listings, inventory items, orders,
// scheduler events, reports, text blocks, mail templates, outline and smart groups).
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

/// What an outline tree asks of the items it shows. Records adopt it beside SDBObject, which answers uuid() and
/// storageKey(); the optional members answer as documented unless a class says otherwise.
class LKOutlineItemProtocol {
public:
    virtual ~LKOutlineItemProtocol() = default;

    /// title
    virtual std::optional<std::string> title() const = 0;
    /// storageKey
    virtual const std::string& storageKey() const = 0;
    /// uuid
    virtual std::string uuid() const = 0;
    /// Whether an item count is shown. displayItemCount
    virtual bool displayItemCount() const = 0;
    /// itemCountString
    virtual std::optional<std::string> itemCountString() const = 0;
    /// The images of the outline row (image values or nil). outlineViewImage
    virtual plat::Value outlineViewImage() const = 0;
    /// outlineViewStateImage
    virtual plat::Value outlineViewStateImage() const = 0;
    /// secondaryOutlineViewStateImage
    virtual plat::Value secondaryOutlineViewStateImage() const = 0;
    /// titleLabelEditable
    virtual bool titleLabelEditable() const = 0;

    // Optional.
    /// hasColoredBackgroundView
    virtual bool hasColoredBackgroundView() const { return false; }
    /// The UUID of the outline group that files the item; nil when it keeps none. parentGroupUUID
    virtual std::optional<std::string> parentGroupUUID() const { return std::nullopt; }
    /// setParentGroupUUID:
    virtual void setParentGroupUUID(std::optional<std::string>) {}
};
