// The kit's file-manager conveniences: recursive folder creation, search-path lookup, the process's private
// temporary folder and folder sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bundle.h"

/// Creates the folder and every missing folder above it; YES also when it already exists as a folder.
/// createDirectoryRecursiveAtPath:
bool createDirectoryRecursiveAtPath(const std::string& path);
/// The first folder of the kind (all domains, the user's first) holding something named `fileName`, joined with the
/// name; nil when none does. pathToFile:inSystemSearchPath:
std::optional<std::string> pathToFile(const std::string& fileName, plat::SearchPathDirectory searchPath);
/// The process's temporary folder: <temporary directory>/<name>/<unique id>, fixed by the first call (later names
/// are ignored) and made again on every call. Every level is private to the user (mode 0700); a `name` folder that
/// is a symbolic link or belongs to someone else is refused, since the temporary directory is shared. Nil (and a
/// log line) when the folder cannot be made. temporaryDirectoryWithName:
std::optional<std::string> temporaryDirectoryWithName(const std::string& name);
/// The sum of the sizes the file system reports for every item below the folder at any depth (symbolic links not
/// followed); 0 when it cannot be listed. sizeOfFolderAtPath:
uint64_t sizeOfFolderAtPath(const std::string& path);
