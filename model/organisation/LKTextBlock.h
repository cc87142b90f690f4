// LKTextBlock and LKMailTemplate: the reusable texts of the model, members of their own outline groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/Record.h"
#include "model/listings/LKOutlineItemProtocol.h"

/// The identifier of the outline group holding the text blocks. kLKTextBlocksOutlineGroupName
inline constexpr const char* kLKTextBlocksOutlineGroupName = "textblocks-outline-group";

/// A named block of plain text. A sync container, deleted automatically once its group no longer lists it.
class LKTextBlock : public sdb::Record<LKTextBlock, SDBObject>, public LKOutlineItemProtocol {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> v) { assign<&LKTextBlock::setName>(name_, std::move(v)); }
    std::optional<std::string> message() const { return message_; }
    void setMessage(std::optional<std::string> v) { assign<&LKTextBlock::setMessage>(message_, std::move(v)); }
    std::optional<std::string> parentGroupUUID() const override { return parentGroupUUID_; }
    void setParentGroupUUID(std::optional<std::string> v) override {
        assign<&LKTextBlock::setParentGroupUUID>(parentGroupUUID_, std::move(v));
    }

    /// The name with every blank replaced by "_", then the same in lower case; empty without a name. macroNames
    std::vector<std::string> macroNames() const;

    /// The name. title
    std::optional<std::string> title() const override { return name_; }
    const std::string& storageKey() const override { return SDBObject::storageKey(); }
    std::string uuid() const override { return SDBObject::uuid(); }
    bool displayItemCount() const override { return false; }
    std::optional<std::string> itemCountString() const override { return std::nullopt; }
    plat::Value outlineViewImage() const override { return plat::Value(std::string("OV_TextBlockTemplate")); }
    plat::Value outlineViewStateImage() const override { return {}; }
    plat::Value secondaryOutlineViewStateImage() const override { return {}; }
    bool titleLabelEditable() const override { return true; }

private:
    std::optional<std::string> name_, message_, parentGroupUUID_;
};
