// A reader of XML property lists into plat::Value that bounds its work before it starts: the nesting of the text is
// counted first, then one pull-parser pass (libxml2's reader, no recursion) makes the values in time linear in the
// input. PropertyList.h is the public entry point.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace plat {

/// The value of XML property-list text; nil with the reason in `why` when it is malformed, nests collections deeper
/// than kMaxPropertyListDepth, or holds an element, entity or value a property list does not have.
std::optional<Value> readXMLPropertyList(const char* text, size_t length, std::string* why);

}  // namespace plat
