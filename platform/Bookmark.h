// Bookmark data: our own format for handing a file or folder to another process and finding it again.
// A binary property list {"bookmarkVersion": 1, "path": absolute path, "device": n, "inode": n}.
#pragma once

#include <optional>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// Largest bookmark data accepted for resolving.
inline constexpr size_t kMaxBookmarkBytes = 16 * 1024;

/// Makes bookmark data for an existing file or folder. The path must be absolute; it is stored in normalised form
/// ("." and ".." parts and repeated slashes removed). Nil with an error (NSCocoaErrorDomain 260) when nothing exists
/// there, or 262 when the path is not absolute.
std::optional<Data> bookmarkDataForPath(const std::string& path, QFError* error = nullptr);

/// Resolves bookmark data back to its path. Nil with an error when the data is malformed (NSCocoaErrorDomain 259:
/// no binary property list, wrong version, a path that is not absolute and normalised or holds a NUL) or when
/// nothing exists at the path any more (NSCocoaErrorDomain 4). A file replaced at the same path still resolves.
std::optional<std::string> pathByResolvingBookmarkData(const Data& bookmark, QFError* error = nullptr);

}  // namespace plat
