// The merge localizer.
#include "QFKit/QFMiscMergeLocalizer.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Text.h"

// Answers a merge key with its own value if there is one, and otherwise with the localized text of
// the key, underscores read as spaces, escaped for HTML.
plat::Value QFMiscMergeLocalizer::valueForKey(std::string_view key) const {
    if (auto own = ownValueForKey(key)) return *own;
    std::string text(key);
    std::replace(text.begin(), text.end(), '_', ' ');
    return plat::Value(htmlStringForString(plat::Bundle::mainBundle().localizedStringForKey(text, "", "WebViewLocalizable")));
}

std::string QFMiscMergeLocalizer::htmlStringForString(std::string_view s) {
    std::string out;
    // One pass over the input, so the ampersands of the references it writes are not escaped
    // again. An "é" becomes a numeric reference with 233.
    for (char16_t c : plat::toUTF16(s)) {
        if (c >= 128)
            out += plat::format("&#%ld;", static_cast<long>(c));
        else if (c == '\n')
            out += "<br>";
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += static_cast<char>(c);
    }
    return out;
}
