// QFCSVSaveValueTransformer: makes a string safe to stand as one field of a comma- or semicolon-separated file.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

class QFCSVSaveValueTransformer {
public:
    /// "NSString". transformedValueClass
    static std::string transformedValueClass() { return "NSString"; }
    /// allowsReverseTransformation
    static bool allowsReverseTransformation() { return false; }
    /// A string without separators, quotes, tabs or line breaks (stringByRemovingCSVUnsafeCharacters); nil for
    /// anything that is not a string. transformedValue:
    std::optional<std::string> transformedValue(const plat::Value& value) const;
};
