// The kit's bundle extensions: version and name strings, and the folders where an application keeps its files
// (Application Support, caches and preferences, in the user's library and inside a sandbox container).
#pragma once

#include <optional>
#include <string>

#include "platform/Bundle.h"

/// Localized "NSHumanReadableCopyright"; nil when missing. humanReadableCopyright
std::optional<std::string> humanReadableCopyright(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// "CFBundleShortVersionString" (localized, else plain); nil when neither has it. versionString
std::optional<std::string> versionString(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// "CFBundleVersion"; nil when missing. bundleVersion
std::optional<std::string> bundleVersion(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// "%@ (%@)" of versionString and bundleVersion ("(null)" for a missing one). versionInfo
std::string versionInfo(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// "CFBundleName" (localized, else plain); nil when missing. bundleName
std::optional<std::string> bundleName(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// Localized "CFBundleDisplayName", else bundleName. bundleDisplayName
std::optional<std::string> bundleDisplayName(const plat::Bundle& bundle = plat::Bundle::mainBundle());

/// The user's Library folder, else the temporary folder. usersLibraryDirectory
std::string usersLibraryDirectory();
/// The user's Application Support folder (else the temporary folder) + bundleName. Creates nothing.
/// applicationSupportFolder
std::string applicationSupportFolder(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// applicationSupportFolder, created with its intermediate folders when nothing exists there. A plain file at the
/// path is logged and left alone; the path is answered in every case. existingApplicationSupportFolder
std::string existingApplicationSupportFolder(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// The user's caches folder (else the temporary folder) + bundleName. applicationCachesDirectory
std::string applicationCachesDirectory(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// usersLibraryDirectory/Preferences/<identifier>.plist. preferencesFilePath
std::string preferencesFilePath(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// usersLibraryDirectory/Containers/<identifier>. containerFolderPath
std::string containerFolderPath(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// containerFolderPath/Data/Library. libraryFolderPathInContainerFolder
std::string libraryFolderPathInContainerFolder(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// libraryFolderPathInContainerFolder/Application Support/<bundleName>. applicationSupportFolderPathInContainer
std::string applicationSupportFolderPathInContainer(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// libraryFolderPathInContainerFolder/Caches/<bundleName>. applicationCachesFolderPathInContainer
std::string applicationCachesFolderPathInContainer(const plat::Bundle& bundle = plat::Bundle::mainBundle());
/// libraryFolderPathInContainerFolder/Preferences/<identifier>.plist. preferencesFilePathInContainer
std::string preferencesFilePathInContainer(const plat::Bundle& bundle = plat::Bundle::mainBundle());
