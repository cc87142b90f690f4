// An eBay member message or alert of the previous version, with the old item it is about found lazily.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedUnarchiver.h"

/// Entity "EbayMessage".
class LK6EbayMessage : public LKManagedObject {
public:
    using LKManagedObject::LKManagedObject;

    /// The Boolean value of "deleted"; NO when it is missing.
    bool deletedFlag() const { return stored("deleted").boolValue(); }
    /// The stored item; else the old auction with the message's eBay item ID, which is then kept as the link.
    std::shared_ptr<plat::cd::ManagedObject> item();
    /// Names of the indicator pictures: "EbayMessageAnswered" when answered, "unreadMessage" when not read,
    /// "alertMessage" for an alert; none otherwise.
    std::optional<std::string> answeredStateIndicatorImageName() const;
    std::optional<std::string> readStateIndicatorImageName() const;
    std::optional<std::string> alertStateIndicatorImageName() const;

    plat::Value valueForKey(std::string_view key) const override;

    /// The "fileVersion" of the last decoded message (0 before any).
    static int64_t fileVersion();
    /// A new message of the context for coding; "canReply" defaults to whether a response URL is given.
    /// initWithCoder:
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

private:
    plat::Value stored(std::string_view key) const { return plat::cd::ManagedObject::valueForKey(key); }
};
