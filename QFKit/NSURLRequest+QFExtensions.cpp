// Form POST requests.
#include "QFKit/NSURLRequest+QFExtensions.h"

#include "QFKit/NSMutableData+QFExtensions.h"
#include "QFKit/NSString+QFAppKitExtensions.h"
#include "platform/Format.h"

namespace {

// Builds POST requests from a dictionary in two encodings and reads the boundary back from a
// multipart request. Each builder finishes the body before it writes the headers, because
// Content-Length is the body's size in bytes. The prefix below is shared by the multipart builder
// and the boundary reader, so a change to it must suit both.
constexpr const char* kMultipartPrefix = "multipart/form-data; boundary=";

/// A field name as it may stand between the double quotes of a part header.
std::string escapedFieldName(const std::string& name) {
    std::string out;
    for (char c : name) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

/// Percent escapes for a form component: the query escapes, then the characters that split or alter pairs.
std::string formComponent(const std::string& text) {
    // The general escape runs first so that it never sees the percent signs added below and cannot
    // escape them a second time.
    std::string escaped = stringByAddingURLPercentEscapesIncludingReservedCharacters(text);
    std::string out;
    for (char c : escaped) {
        switch (c) {
            case '&': out += "%26"; break;
            case '=': out += "%3D"; break;
            // Form decoders read "+" as a space, so a literal plus has to travel as "%2B".
            case '+': out += "%2B"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

plat::HttpRequest requestWithURLPostForm(const std::string& url, const plat::Dictionary& form) {
    // Values are copied into the body without being searched for the boundary, so it must be text
    // that no value is likely to hold; the new UUID provides that.
    std::string boundary = plat::format("x-mime-boundary://%@", UUID());
    plat::Data body;
    size_t index = 0;
    for (const auto& [key, value] : form) {
        appendFormat(body, "--%@\r\n", boundary);
        appendFormat(body, "Content-Disposition: form-data; name=\"%@\"\r\n", escapedFieldName(key));
        // The blank line ends the part's headers; what follows is the value.
        appendString(body, "\r\n");
        if (const plat::Data* bytes = value.data()) {
            body.insert(body.end(), bytes->begin(), bytes->end());
        } else if (const std::string* text = value.string()) {
            appendString(body, *text);
        } else {
            appendString(body, value.description());
        }
        // A line break before a delimiter belongs to the delimiter. With two fields it is written
        // after the first only, because the closing line brings its own; a second one would become
        // part of the last value.
        if (++index < form.size()) appendString(body, "\r\n");
    }
    appendFormat(body, "\r\n--%@--\r\n", boundary);

    plat::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", kMultipartPrefix + boundary},
                       {"Content-Length", plat::format("%lu", static_cast<uint64_t>(body.size()))}};
    // The move comes after the length was taken, since the body's content can't be relied on
    // afterwards.
    request.body = std::move(body);
    return request;
}

plat::HttpRequest requestWithURLStringPostFormURLEncodedValues(const std::string& url,
                                                               const plat::Dictionary& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        // Even an empty key with an empty value adds "=", so the text is empty only before the
        // first pair.
        if (!text.empty()) text += "&";
        std::string valueText = value.string() ? *value.string() : value.description();
        text += plat::format("%@=%@", formComponent(key), formComponent(valueText));
    }
    plat::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Content-Length", plat::format("%lu", static_cast<uint64_t>(text.size()))}};
    request.body.assign(text.begin(), text.end());
    return request;
}

std::string multipartBoundary(const plat::HttpRequest& request) {
    auto type = plat::headerValue(request.headers, "Content-Type");
    std::string prefix = kMultipartPrefix;
    if (!type || type->compare(0, prefix.size(), prefix) != 0) return {};
    // Everything behind the prefix is taken as the boundary, which fits the header built above
    // because nothing follows the boundary there.
    return type->substr(prefix.size());
}
