// Extended attributes through <sys/xattr.h>.
#include "QFKit/QFXattrEditor.h"

#include <sys/xattr.h>

#include "platform/Text.h"

// Reads, writes and removes small text attributes with direct system calls, holding no state
// between them. The fixed buffer makes getxattr fail on longer values, and the returned count sets
// the string's length since no NUL is stored.
std::optional<std::string> QFXattrEditor::valueForName(const std::string& name, const std::string& path) {
    char buffer[kMaxValueLength];
    ssize_t n = getxattr(path.c_str(), platformName(name).c_str(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    std::string value(buffer, static_cast<size_t>(n));
    if (!plat::isValidUTF8(value)) return std::nullopt;
    return value;
}

bool QFXattrEditor::setValue(const std::string& value, const std::string& name, const std::string& path) {
    if (value.size() > kMaxValueLength) return false;
    // Flag 0 creates the attribute or replaces it.
    return setxattr(path.c_str(), platformName(name).c_str(), value.data(), value.size(), 0) == 0;
}

bool QFXattrEditor::removeValueForName(const std::string& name, const std::string& path) {
    return removexattr(path.c_str(), platformName(name).c_str()) == 0;
}
