// LKEbayDesignSettings: the description design of a listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// Design and layout of an eBay listing's description; a sync child of the listing.
class LKEbayDesignSettings : public sdb::Record<LKEbayDesignSettings, SDBObject> {
public:
    // The names listed there are how the record layer reaches these properties; a new field needs
    // an entry there too.
    static const sdb::ClassInfo& classInfo();

    bool useDesign() const { return useDesign_; }
    // The setter passes itself to assign as the template argument. When this line is copied for a
    // new property, both that argument and the field must change.
    void setUseDesign(bool v) { assign<&LKEbayDesignSettings::setUseDesign>(useDesign_, v); }
    // Independent of useDesign(): switching the design off leaves the identifier in place.
    std::optional<std::string> designIdentifier() const { return designIdentifier_; }
    void setDesignIdentifier(std::optional<std::string> v) { assign<&LKEbayDesignSettings::setDesignIdentifier>(designIdentifier_, std::move(v)); }
    bool useLayout() const { return useLayout_; }
    void setUseLayout(bool v) { assign<&LKEbayDesignSettings::setUseLayout>(useLayout_, v); }
    std::optional<std::string> layoutName() const { return layoutName_; }
    void setLayoutName(std::optional<std::string> v) { assign<&LKEbayDesignSettings::setLayoutName>(layoutName_, std::move(v)); }
    // Returns a copy of the optional, so a changed list has to go back through
    // setDesignProperties() to reach the record.
    std::optional<plat::Array> designProperties() const { return designProperties_; }
    void setDesignProperties(std::optional<plat::Array> v) { assign<&LKEbayDesignSettings::setDesignProperties>(designProperties_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKEbayDesignSettings::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

private:
    bool useDesign_ = false;
    // Unset until assigned, which is distinct from an empty string.
    std::optional<std::string> designIdentifier_;
    bool useLayout_ = false;
    std::optional<std::string> layoutName_;
    // Unset and an empty array are two different values here.
    std::optional<plat::Array> designProperties_;
    std::optional<std::string> synchContainerStorageKey_;
};
