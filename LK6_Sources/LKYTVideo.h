// Small value objects that travel inside an old item's archive: one value of an eBay attribute set, and a video
// attached to a listing with its playable media.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"

class LKEbayAttributeValue : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// initWithID:name:
    static std::shared_ptr<LKEbayAttributeValue> initWithID(std::optional<std::string> identifier,
                                                            std::optional<std::string> name);
    /// initWithIdentifier:name: (the number written as decimal text)
    static std::shared_ptr<LKEbayAttributeValue> initWithIdentifier(int64_t identifier, std::optional<std::string> name);
    std::string className() const override { return "LKEbayAttributeValue"; }
    /// "LKEbayAttributeValue: id:%@, name:%@, displayName:%@"
    std::string description() const override;
    plat::Value valueForKey(std::string_view key) const override;
    std::vector<std::string> archivedClassNames() const override { return {"LKEbayAttributeValue", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    std::optional<std::string> identifier;
    std::optional<std::string> name;
    std::optional<std::string> displayName;
};

class LKYTMedia : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// mediaWithUrl:type:format: / initWithUrl:type:format:
    static std::shared_ptr<LKYTMedia> mediaWithUrl(std::optional<std::string> url, std::optional<std::string> type,
                                                   std::optional<std::string> format);
    std::string className() const override { return "LKYTMedia"; }
    /// "%@: %@, %@, %@" with the default description, url, type and format.
    std::string description() const override;
    /// The embedding markup of the previous version's player (425 by 350).
    std::string htmlEmbedTag() const;
    plat::Value valueForKey(std::string_view key) const override;
    std::vector<std::string> archivedClassNames() const override { return {"LKYTMedia", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    std::optional<std::string> url;
    std::optional<std::string> type;
    std::optional<std::string> format;
};

class LKYTVideo : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// init: a new video with a new UUID string as its unique ID.
    static std::shared_ptr<LKYTVideo> create();
    std::string className() const override { return "LKYTVideo"; }
    /// "%@: %@, %@, %@, (%@)" with the default description, title, description, preview address and media.
    std::string description() const override;
    plat::Value valueForKey(std::string_view key) const override;
    std::vector<std::string> archivedClassNames() const override { return {"LKYTVideo", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    /// A decoded video keeps its archived unique ID (none when the archive has none).
    static plat::Value initWithCoder(plat::KeyedUnarchiver& coder);

    // As an item of an image browser.
    std::optional<std::string> imageUID() const { return uniqueID; }
    static std::string imageRepresentationType() { return "IKImageBrowserNSURLRepresentationType"; }
    /// The preview address; none when it is empty.
    std::optional<std::string> imageRepresentation() const;
    std::optional<std::string> imageTitle() const { return title; }

    std::optional<std::string> title;
    std::optional<std::string> videoDescription;
    std::optional<std::string> thumbURL;
    std::shared_ptr<LKYTMedia> defaultMedia;
    std::optional<std::string> uniqueID;
    bool cachedImageValid = false;
};
