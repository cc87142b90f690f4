// LKYouTubeVideo: its property table and its embed markup.
#include "model/listings/LKYouTubeVideo.h"

#include "platform/Format.h"

// Describes the video record to the store and builds the object/embed markup that shows it in a
// listing. htmlEmbedTag() is the entry: it looks at the page address in identifier_ and hands over
// to the Vimeo or the YouTube builder. Both builders take the size text from embedSizeString() and
// put record text into attributes only after escapedAttribute(). Nothing here changes the record.
const sdb::ClassInfo& LKYouTubeVideo::classInfo() {
    using C = LKYouTubeVideo;
    static constexpr sdb::PropertyInfo kProperties[] = {
        sdb::prop<&C::title, &C::setTitle>("title"),
        sdb::prop<&C::videoDescription, &C::setVideoDescription>("videoDescription"),
        sdb::prop<&C::thumbURL, &C::setThumbURL>("thumbURL"),
        sdb::prop<&C::identifier, &C::setIdentifier>("identifier"),
        sdb::prop<&C::mediaURL, &C::setMediaURL>("mediaURL"),
        sdb::prop<&C::mediaType, &C::setMediaType>("mediaType"),
        sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
    };
    // Built once, on the first call; kProperties is static too, so the table lives as long as the
    // info made from it.
    static const sdb::ClassInfo info{"LKYouTubeVideo", &Super::classInfo(), kProperties, {.protocols = {"SDBSynchChild"}}};
    return info;
}

namespace {

/// The Vimeo host and its flash player.
constexpr const char* kVimeoHost = "vimeo.com";
constexpr const char* kVimeoPlayerURL = "https://vimeo.com/moogaloop.swf";

/// A value safe inside a double-quoted markup attribute.
std::string escapedAttribute(std::string_view text) {
    // One pass over the input, so the ampersands written by a replacement are not escaped again:
    // a&"b becomes a&amp;&quot;b. Text that is already escaped is escaped a second time, so pass
    // raw values only.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

/// The last path component of an address (its query and fragment left out).
std::string lastPathComponent(std::string_view url) {
    auto end = url.find_first_of("?#");
    if (end != std::string_view::npos) url = url.substr(0, end);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

std::string LKYouTubeVideo::embedSizeString() const {
    // The sizes are doubles while %ld takes an integer, hence the casts.
    auto size = embedSize();
    return plat::format("width=\"%ld\" height=\"%ld\"", static_cast<int64_t>(size.width),
                        static_cast<int64_t>(size.height));
}

std::string LKYouTubeVideo::htmlEmbedTag() const {
    // A case-sensitive search anywhere in the address. A video without an identifier takes the
    // YouTube form.
    if (identifier_ && identifier_->find(kVimeoHost) != std::string::npos) return vimeoHtmlEmbedTag();
    return youtubeEmbedTag();
}

std::string LKYouTubeVideo::youtubeEmbedTag() const {
    const auto size = embedSizeString();
    // The address appears twice, in the movie parameter and in the embed element, so it is escaped
    // once here. A missing address or type leaves an empty attribute, not an error. The size text
    // goes in unescaped because its quotes are part of the markup.
    const auto media = escapedAttribute(mediaURL_.value_or(""));
    return plat::format(
        "<object %@>\n<param name=\"movie\" value=\"%@\"></param>\n<embed src=\"%@\" type=\"%@\" %@>\n</embed></object>",
        size, media, media, escapedAttribute(mediaType_.value_or("")), size);
}

std::string LKYouTubeVideo::vimeoHtmlEmbedTag() const {
    const auto size = embedSizeString();
    const auto clipID = lastPathComponent(identifier_.value_or(""));
    // The separators are already written as &amp; because this address goes straight into
    // attribute values. Only the clip ID is escaped; escaping the finished address would turn
    // &amp; into &amp;amp;.
    const auto player = plat::format("%@?clip_id=%@&amp;server=%@&amp;color=00adef&amp;fullscreen=1", kVimeoPlayerURL,
                                     escapedAttribute(clipID), kVimeoHost);
    return plat::format(
        "<object %@>\n"
        "<param name=\"allowfullscreen\" value=\"true\"/>\n"
        "<param name=\"allowscriptaccess\" value=\"always\"/>\n"
        "<param name=\"movie\" value=\"%@\"/>\n"
        "<embed src=\"%@\"\n"
        "type=\"application/x-shockwave-flash\" allowfullscreen=\"true\" allowscriptaccess=\"always\" %@>\n"
        "</embed></object>",
        size, player, player, size);
}
