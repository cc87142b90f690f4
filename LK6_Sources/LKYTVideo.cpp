// Attribute values, videos and their media.
#include "LK6_Sources/LKYTVideo.h"

#include "platform/Format.h"
#include "platform/Uuid.h"

using plat::Value;

namespace {

// Moves attribute values, videos and their media between optional fields, keyed archives, key
// lookups and descriptions. On the way out fromOptional turns an unset string into nil, and on the
// way in stringForKey turns nil back into unset, so a missing string stays distinct from an empty
// one. A video archives its default media as a nested object. Each class encodes and decodes with
// the same key names, which must change together.
Value fromOptional(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// A value of another type is treated like a missing one, so decoding goes on with that field
// unset.
std::optional<std::string> stringForKey(plat::KeyedUnarchiver& coder, const char* key) {
    Value v = coder.decodeObjectForKey(key);
    if (const auto* s = v.string()) return *s;
    return std::nullopt;
}

// The address tells instances apart, so two objects with equal fields still describe themselves
// differently.
std::string defaultDescription(const plat::Object& o) {
    return plat::format("<%@: %p>", o.className(), static_cast<const void*>(&o));
}

}  // namespace

std::shared_ptr<LKEbayAttributeValue> LKEbayAttributeValue::initWithID(std::optional<std::string> identifier,
                                                                      std::optional<std::string> name) {
    auto v = std::make_shared<LKEbayAttributeValue>();
    v->identifier = std::move(identifier);
    v->name = std::move(name);
    return v;
}

// The number is kept as decimal text, so 12 is stored as "12", the same form initWithID takes.
// displayName stays unset.
std::shared_ptr<LKEbayAttributeValue> LKEbayAttributeValue::initWithIdentifier(int64_t identifier,
                                                                              std::optional<std::string> name) {
    return initWithID(plat::format("%ld", static_cast<long>(identifier)), std::move(name));
}

std::string LKEbayAttributeValue::description() const {
    return plat::format("LKEbayAttributeValue: id:%@, name:%@, displayName:%@", fromOptional(identifier),
                        fromOptional(name), fromOptional(displayName));
}

// An unknown key answers nil instead of raising an error.
Value LKEbayAttributeValue::valueForKey(std::string_view key) const {
    if (key == "identifier") return fromOptional(identifier);
    if (key == "name") return fromOptional(name);
    if (key == "displayName") return fromOptional(displayName);
    return {};
}

void LKEbayAttributeValue::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(fromOptional(identifier), "identifier");
    coder.encodeObject(fromOptional(name), "name");
    coder.encodeObject(fromOptional(displayName), "displayName");
}

Value LKEbayAttributeValue::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto v = std::make_shared<LKEbayAttributeValue>();
    v->identifier = stringForKey(coder, "identifier");
    v->name = stringForKey(coder, "name");
    v->displayName = stringForKey(coder, "displayName");
    return Value(v);
}

std::shared_ptr<LKYTMedia> LKYTMedia::mediaWithUrl(std::optional<std::string> url, std::optional<std::string> type,
                                                   std::optional<std::string> format) {
    auto m = std::make_shared<LKYTMedia>();
    m->url = std::move(url);
    m->type = std::move(type);
    m->format = std::move(format);
    return m;
}

std::string LKYTMedia::description() const {
    return plat::format("%@: %@, %@, %@", defaultDescription(*this), fromOptional(url), fromOptional(type),
                        fromOptional(format));
}

// The URL appears twice because the object element reads it from the "movie" parameter and the
// embed element from src. The size is also written on both, so a change to 425 by 350 has to be
// made in two places.
std::string LKYTMedia::htmlEmbedTag() const {
    return plat::format(
        "<object width=\"425\" height=\"350\">\n<param name=\"movie\" value=\"%@\"></param>\n<embed src=\"%@\" "
        "type=\"%@\" width=\"425\" height=\"350\">\n</embed></object>",
        fromOptional(url), fromOptional(url), fromOptional(type));
}

// "htmlEmbedTag" is built from the current url and type on each lookup and is not archived.
Value LKYTMedia::valueForKey(std::string_view key) const {
    if (key == "url") return fromOptional(url);
    if (key == "type") return fromOptional(type);
    if (key == "format") return fromOptional(format);
    if (key == "htmlEmbedTag") return Value(htmlEmbedTag());
    return {};
}

void LKYTMedia::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(fromOptional(url), "url");
    coder.encodeObject(fromOptional(type), "type");
    coder.encodeObject(fromOptional(format), "format");
}

// The compiler may evaluate the three reads in any order, which does no harm since each value is
// found by its key.
Value LKYTMedia::initWithCoder(plat::KeyedUnarchiver& coder) {
    return Value(mediaWithUrl(stringForKey(coder, "url"), stringForKey(coder, "type"), stringForKey(coder, "format")));
}

// The new identifier is assigned here and not in the constructor call, so initWithCoder, which
// bypasses this method, keeps the archived identifier, or none if the archive has none.
std::shared_ptr<LKYTVideo> LKYTVideo::create() {
    auto v = std::make_shared<LKYTVideo>();
    v->uniqueID = plat::newUUIDString();
    return v;
}

std::string LKYTVideo::description() const {
    return plat::format("%@: %@, %@, %@, (%@)", defaultDescription(*this), fromOptional(title),
                        fromOptional(videoDescription), fromOptional(thumbURL),
                        defaultMedia ? Value(defaultMedia->description()) : Value());
}

// An empty URL counts as no picture, so a returned string has at least one character.
std::optional<std::string> LKYTVideo::imageRepresentation() const {
    if (!thumbURL || thumbURL->empty()) return std::nullopt;
    return thumbURL;
}

// The description goes by "videoDescription" here but by "description" in archives.
// "cachedImageValid" can be looked up but is not archived, so a decoded video starts with the
// class's default.
Value LKYTVideo::valueForKey(std::string_view key) const {
    if (key == "title") return fromOptional(title);
    if (key == "videoDescription") return fromOptional(videoDescription);
    if (key == "thumbURL") return fromOptional(thumbURL);
    if (key == "defaultMedia") return defaultMedia ? Value(defaultMedia) : Value();
    if (key == "uniqueID") return fromOptional(uniqueID);
    if (key == "cachedImageValid") return Value(cachedImageValid);
    return {};
}

void LKYTVideo::encodeWithCoder(plat::KeyedArchiver& coder) const {
    coder.encodeObject(fromOptional(title), "title");
    coder.encodeObject(fromOptional(videoDescription), "description");
    coder.encodeObject(fromOptional(thumbURL), "thumbURL");
    // Without media nil is written under the key, which decodes to a null pointer again.
    coder.encodeObject(defaultMedia ? Value(defaultMedia) : Value(), "defaultMedia");
    coder.encodeObject(fromOptional(uniqueID), "uniqueID");
}

Value LKYTVideo::initWithCoder(plat::KeyedUnarchiver& coder) {
    auto v = std::make_shared<LKYTVideo>();
    v->title = stringForKey(coder, "title");
    v->videoDescription = stringForKey(coder, "description");
    v->thumbURL = stringForKey(coder, "thumbURL");
    // An archived object that is no LKYTMedia leaves the video without media while the other
    // fields still load.
    v->defaultMedia = coder.decodeObjectForKey("defaultMedia").objectAs<LKYTMedia>();
    v->uniqueID = stringForKey(coder, "uniqueID");
    return Value(v);
}
