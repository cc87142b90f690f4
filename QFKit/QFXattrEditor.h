// QFXattrEditor: string-valued extended attributes of files. Every name is stored in the Linux "user." namespace,
// so "com.quillforge.lotkeeper7.database-version" is the attribute "user.com.quillforge.lotkeeper7.database-version".
#pragma once

#include <optional>
#include <string>

/// Class operations only; any thread. Symbolic links are followed.
class QFXattrEditor {
public:
    /// The longest value read back (and written: a longer one could never be read again).
    static constexpr size_t kMaxValueLength = 1024;

    /// The attribute's value as UTF-8 text; nil when it is missing, empty, longer than 1024 bytes, no valid UTF-8,
    /// or the file is missing. valueForName:atPath:
    static std::optional<std::string> valueForName(const std::string& name, const std::string& path);
    /// Writes the value's bytes (no terminating NUL), replacing an existing value. NO when the file is missing, the
    /// file system refuses, or the value is longer than 1024 bytes. setValue:forName:atPath:
    static bool setValue(const std::string& value, const std::string& name, const std::string& path);
    /// NO when there was nothing to remove or the file is missing. removeValueForName:atPath:
    static bool removeValueForName(const std::string& name, const std::string& path);

    /// The name as stored on Linux: "user." + name.
    static std::string platformName(const std::string& name) { return "user." + name; }
};
