// QFMiscMergeLocalizer: a key-value source for filling text templates. A key that is not one of the object's own
// values is answered with its localized text from the string table "WebViewLocalizable", made safe for HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

class QFMiscMergeLocalizer : public plat::Object {
public:
    std::string className() const override { return "QFMiscMergeLocalizer"; }
    /// The object's own value for the key when it has one; else the key with "_" as blanks, looked up in
    /// "WebViewLocalizable" (the text itself when missing) and passed through htmlStringForString.
    plat::Value valueForKey(std::string_view key) const override;
    /// UTF-16 units from 128 up as "&#n;", a line feed as "<br>", and "&", "<", ">" as entities so that the text
    /// cannot open markup of its own. htmlStringForString:
    static std::string htmlStringForString(std::string_view s);

protected:
    /// Subclasses answer the keys they know (the methods named by the keys).
    virtual std::optional<plat::Value> ownValueForKey(std::string_view key) const { return std::nullopt; }
};
