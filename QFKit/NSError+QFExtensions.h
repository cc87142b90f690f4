// The kit's own error values.
#pragma once

#include <string>

#include "platform/QFError.h"

/// The kit's error domain; its errors carry code 0.
inline constexpr const char* kQFKitErrorDomain = "com.quillforge.error.qfkit";

/// An error of the kit domain with the description under "NSLocalizedDescription".
/// qf_errorWithLocalizedDescription:
QFError qf_errorWithLocalizedDescription(const std::string& description);
/// The same with the suggestion under "NSLocalizedRecoverySuggestion".
/// qf_errorWithLocalizedDescription:recoverySuggestion:
QFError qf_errorWithLocalizedDescription(const std::string& description, const std::string& recoverySuggestion);
