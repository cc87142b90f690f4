// LKYouTubeVideo: a video shown in a listing, and the markup that embeds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"
#include "platform/Value.h"

/// A video of an eBay listing (the listing holds an array of them); a sync child of the listing.
class LKYouTubeVideo : public sdb::Record<LKYouTubeVideo, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> title() const { return title_; }
    void setTitle(std::optional<std::string> v) { assign<&LKYouTubeVideo::setTitle>(title_, std::move(v)); }
    std::optional<std::string> videoDescription() const { return videoDescription_; }
    void setVideoDescription(std::optional<std::string> v) { assign<&LKYouTubeVideo::setVideoDescription>(videoDescription_, std::move(v)); }
    std::optional<std::string> thumbURL() const { return thumbURL_; }
    void setThumbURL(std::optional<std::string> v) { assign<&LKYouTubeVideo::setThumbURL>(thumbURL_, std::move(v)); }
    /// The video's page address.
    std::optional<std::string> identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> v) { assign<&LKYouTubeVideo::setIdentifier>(identifier_, std::move(v)); }
    /// Address of the playable media.
    std::optional<std::string> mediaURL() const { return mediaURL_; }
    void setMediaURL(std::optional<std::string> v) { assign<&LKYouTubeVideo::setMediaURL>(mediaURL_, std::move(v)); }
    /// MIME type of the media.
    std::optional<std::string> mediaType() const { return mediaType_; }
    void setMediaType(std::optional<std::string> v) { assign<&LKYouTubeVideo::setMediaType>(mediaType_, std::move(v)); }
    /// Storage key of the owning listing.
    std::optional<std::string> synchContainerStorageKey() const { return synchContainerStorageKey_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) { assign<&LKYouTubeVideo::setSynchContainerStorageKey>(synchContainerStorageKey_, std::move(v)); }

    struct Size {
        double width = 0;
        double height = 0;
    };
    /// 425 x 350 for every video. embedSize
    Size embedSize() const { return {425.0, 350.0}; }
    /// width="425" height="350". embedSizeString
    std::string embedSizeString() const;
    /// The Vimeo markup for a video on the Vimeo host, else the YouTube markup. htmlEmbedTag
    std::string htmlEmbedTag() const;
    /// youtubeEmbedTag
    std::string youtubeEmbedTag() const;
    /// vimeoHtmlEmbedTag
    std::string vimeoHtmlEmbedTag() const;

private:
    std::optional<std::string> title_;
    std::optional<std::string> videoDescription_;
    std::optional<std::string> thumbURL_;
    std::optional<std::string> identifier_;
    std::optional<std::string> mediaURL_;
    std::optional<std::string> mediaType_;
    std::optional<std::string> synchContainerStorageKey_;
};
