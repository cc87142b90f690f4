// Temporary folders that their maker claims while it works in them, so that the folders of a process that was killed
// can be told apart from everyone else's and removed by the next process that starts.
//
// A claimed folder is a private folder (mode 0700) directly below the temporary directory, named by a new UUID, that
// holds a regular file ".lk6-claim" with the making process's ID and start time. It counts as abandoned only when
// all of this holds: its name is a UUID, it is a directory (not a link) owned by the current user with mode 0700,
// its claim is a regular file owned by the current user whose text parses, and no process with that ID and start
// time is alive. Nothing else in the temporary directory is ever touched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/QFError.h"

namespace plat {

/// The name of the claim file inside a claimed folder.
inline constexpr const char* kFolderClaimFileName = ".lk6-claim";

/// Makes a new claimed folder below temporaryDirectory(). Answers its path, or nil with an error when the folder or
/// its claim cannot be written (nothing is left behind then).
std::optional<std::string> makeClaimedFolder(QFError* error = nullptr);

/// Gives up the claim: the folder now belongs to whoever it is handed to and is never removed as abandoned.
/// False when the claim could not be removed.
bool releaseFolderClaim(const std::string& folder);

/// Removes every abandoned claimed folder below temporaryDirectory() (see above). Answers how many went. Safe to call
/// while other processes make and use claimed folders.
size_t removeAbandonedClaimedFolders();

}  // namespace plat
