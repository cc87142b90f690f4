// QFCSVSaveValueTransformer.
#include "QFKit/QFCSVSaveValueTransformer.h"

#include "QFKit/NSString+QFAppKitExtensions.h"

// Passes string values to stringByRemovingCSVUnsafeCharacters and answers nil for other types
// rather than converting them to text.
std::optional<std::string> QFCSVSaveValueTransformer::transformedValue(const plat::Value& value) const {
    if (const std::string* text = value.string()) return stringByRemovingCSVUnsafeCharacters(*text);
    return std::nullopt;
}
