// The folders the system lives in: the user's real home (where the old version's Library folder is), the temporary
// directory, and private temporary folders.
#pragma once

#include <optional>
#include <string>

#include "platform/QFError.h"

namespace plat {

/// The real home folder: $LK_REAL_HOME when set, else the password database's entry for the current user.
std::string realHomeFolder();

/// The user's own home folder for the service's own files: $HOME, else the password database's entry; empty when
/// neither exists. (The old version's data lives below realHomeFolder() instead.)
std::string userHomeFolder();

/// $TMPDIR (default /tmp), without a trailing slash.
std::string temporaryDirectory();

/// Creates a new folder with mode 0700 below `parent` (the temporary directory when empty), named `name`
/// (a new UUID string when empty). Answers its path, or nil with an error when it cannot be made or already exists.
std::optional<std::string> makePrivateFolder(const std::string& parent = {}, const std::string& name = {},
                                             QFError* error = nullptr);

/// Joins two path parts with one slash.
std::string appendPathComponent(const std::string& base, const std::string& component);

}  // namespace plat
