// Bundle strings and folders.
#include "QFKit/NSBundle+QFExtensions.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

namespace {

std::optional<std::string> stringFrom(const plat::Value& v) {
    // A value of another type, such as a number, counts as missing and is not converted to text.
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

std::optional<std::string> plainInfoString(const plat::Bundle& bundle, const std::string& key) {
    // This reads the plain info dictionary directly, so a localized entry cannot replace the
    // value. bundleVersion depends on that.
    auto it = bundle.infoDictionary().find(key);
    return it == bundle.infoDictionary().end() ? std::nullopt : stringFrom(it->second);
}

std::string join(std::initializer_list<std::string> parts) {
    std::string path;
    // Parts are appended from left to right, so the first argument is the root and the last is the
    // file or innermost folder.
    for (const auto& p : parts) path = plat::appendPathComponent(path, p);
    return path;
}

}  // namespace

std::optional<std::string> humanReadableCopyright(const plat::Bundle& bundle) {
    return stringFrom(bundle.objectForInfoDictionaryKey("NSHumanReadableCopyright"));
}

std::optional<std::string> versionString(const plat::Bundle& bundle) {
    return stringFrom(bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"));
}

std::optional<std::string> bundleVersion(const plat::Bundle& bundle) {
    return plainInfoString(bundle, "CFBundleVersion");
}

std::string versionInfo(const plat::Bundle& bundle) {
    // A missing string has to become a nil value because `%@` takes a value, not an optional. With
    // version 2.1 and build 340 the result is "2.1 (340)"; without the version it is "(null)
    // (340)".
    auto orNull = [](const std::optional<std::string>& s) { return plat::Value(s ? plat::Value(*s) : plat::Value()); };
    return plat::format("%@ (%@)", orNull(versionString(bundle)), orNull(bundleVersion(bundle)));
}

std::optional<std::string> bundleName(const plat::Bundle& bundle) {
    return stringFrom(bundle.objectForInfoDictionaryKey("CFBundleName"));
}

std::optional<std::string> bundleDisplayName(const plat::Bundle& bundle) {
    // The display name is looked up in the localized dictionary alone. A missing entry, or one
    // that is not a string, falls through to the bundle name.
    if (auto it = bundle.localizedInfoDictionary().find("CFBundleDisplayName");
        it != bundle.localizedInfoDictionary().end())
        if (auto s = stringFrom(it->second)) return s;
    return bundleName(bundle);
}

// The fallback means callers get a path even when the user has no Library folder.
std::string usersLibraryDirectory() { return plat::userLibraryDirectory().value_or(plat::temporaryDirectory()); }

std::string applicationSupportFolder(const plat::Bundle& bundle) {
    return join({plat::userApplicationSupportDirectory().value_or(plat::temporaryDirectory()),
                 bundleName(bundle).value_or("")});
}

std::string existingApplicationSupportFolder(const plat::Bundle& bundle) {
    std::string path = applicationSupportFolder(bundle);
    struct stat st {};
    // `stat` follows symbolic links, so a link to a directory is accepted as a directory. Any
    // failure of the call, not just a missing path, leads to the attempt to create the folder.
    if (stat(path.c_str(), &st) != 0) {
        std::error_code ec;
        // The error code overload reports failure without throwing. The code is not passed on, so
        // a caller learns that the folder is absent when it first uses it.
        std::filesystem::create_directories(path, ec);
    } else if (!S_ISDIR(st.st_mode)) {
        plat::logf("Cannot create data directory because plain file exists at path %@", path);
    }
    return path;
}

std::string applicationCachesDirectory(const plat::Bundle& bundle) {
    // The last component is the bundle name, as in applicationSupportFolder, so a changed name
    // moves both folders.
    return join({plat::userCachesDirectory().value_or(plat::temporaryDirectory()), bundleName(bundle).value_or("")});
}

std::string preferencesFilePath(const plat::Bundle& bundle) {
    // Preferences are filed under the bundle identifier, unlike the support and caches folders,
    // which use the bundle name.
    return join({usersLibraryDirectory(), "Preferences", bundle.bundleIdentifier() + ".plist"});
}

std::string containerFolderPath(const plat::Bundle& bundle) {
    // The other container paths are built on this one, so a change here moves them too.
    return join({usersLibraryDirectory(), "Containers", bundle.bundleIdentifier()});
}

std::string libraryFolderPathInContainerFolder(const plat::Bundle& bundle) {
    // The folder under Data repeats the layout of the user's Library, which is why the functions
    // below add the same subfolders as those above.
    return join({containerFolderPath(bundle), "Data", "Library"});
}

std::string applicationSupportFolderPathInContainer(const plat::Bundle& bundle) {
    return join({libraryFolderPathInContainerFolder(bundle), "Application Support", bundleName(bundle).value_or("")});
}

std::string applicationCachesFolderPathInContainer(const plat::Bundle& bundle) {
    return join({libraryFolderPathInContainerFolder(bundle), "Caches", bundleName(bundle).value_or("")});
}

std::string preferencesFilePathInContainer(const plat::Bundle& bundle) {
    // The identifier occurs twice in the result: once as the container's folder and once as the
    // file name.
    return join({libraryFolderPathInContainerFolder(bundle), "Preferences", bundle.bundleIdentifier() + ".plist"});
}
