// Text rules shared by the engine database and the sync databases: values read as UTF-8 text up to the first zero
// byte, counters as base-10 signed 32-bit integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace synch {

/// The bytes up to the first zero byte as text; nil when that is not valid UTF-8.
std::optional<std::string> textFromBytes(const plat::Data& bytes);
std::optional<std::string> textFromBytes(const std::string& bytes);
/// Leading white space allowed, then an optional sign and digits (anything after them ignored); 0 for a missing
/// text, one without digits, or a value outside the signed 32-bit range.
int64_t parseInt32(const std::optional<std::string>& text);
/// The text form of a server value: strings as they are, numbers in decimal; nil for anything else.
std::optional<std::string> textOfValue(const plat::Value& value);

}  // namespace synch
