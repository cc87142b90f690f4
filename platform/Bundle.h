// plat::Bundle: the application's identity (name, identifier, information dictionary), its resource files, and the
// user-domain folders the platform gives an application (Application Support, caches, library, configuration).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Value.h"

namespace plat {

/// The application bundle. The main bundle is a process-wide constant object; its resource folder is looked up on
/// every call, so tests may point $LK_RESOURCES_DIR elsewhere at any time. Thread-safe (no mutable state).
class Bundle {
public:
    /// The bundle of the running program: name "Lotkeeper6Importer", identifier
    /// "com.quillforge.lotkeeper7.Lotkeeper6Importer". Resources come from $LK_RESOURCES_DIR when set, else from the
    /// folder "resources" beside the executable when it exists, else from "../share/lotkeeper6-importer/resources"
    /// beside it (an installation's layout). An "Info.plist" among the resources adds to (and overrides) the
    /// built-in information dictionary.
    static const Bundle& mainBundle();

    /// A bundle with a fixed resource folder and information dictionary (tests, other bundles).
    Bundle(std::string resourcePath, Dictionary info, Dictionary localizedInfo = {});

    /// "CFBundleIdentifier" of the information dictionary; empty when missing.
    std::string bundleIdentifier() const;
    const Dictionary& infoDictionary() const { return info_; }
    /// The localized additions to the information dictionary (empty unless a localization supplies them).
    const Dictionary& localizedInfoDictionary() const { return localizedInfo_; }
    /// The localized value for the key, else the plain one; nil when neither has it. objectForInfoDictionaryKey:
    const Value& objectForInfoDictionaryKey(const std::string& key) const;

    /// The folder holding the bundle's resources.
    std::string resourcePath() const;
    /// The path of resource "name.type" (or "name" when type is empty) when it exists; nil otherwise. Names holding
    /// a path separator or ".." are refused. pathForResource:ofType:
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    /// The text for `key` in the string table `table` (the file "<table>.strings" among the resources, a property-list
    /// dictionary; "Localizable" when the table is empty). A missing entry gives `value`, or the key itself when
    /// `value` is empty. Tables are read once. localizedStringForKey:value:table:
    std::string localizedStringForKey(const std::string& key, const std::string& value = {},
                                      const std::string& table = {}) const;

private:
    struct StringTables;
    Bundle();
    bool isMain_ = false;
    std::string resourcePath_;
    Dictionary info_;
    Dictionary localizedInfo_;
    std::shared_ptr<StringTables> tables_;
};

/// The first user-domain Application Support folder: $XDG_DATA_HOME, default <home>/.local/share.
std::optional<std::string> userApplicationSupportDirectory();
/// The first user-domain caches folder: $XDG_CACHE_HOME, default <home>/.cache.
std::optional<std::string> userCachesDirectory();
/// The first user-domain configuration folder (where user defaults live): $XDG_CONFIG_HOME, default <home>/.config.
std::optional<std::string> userConfigDirectory();
/// The first user-domain Library folder: <real home>/Library, where the old version's files are kept.
std::optional<std::string> userLibraryDirectory();

}  // namespace plat

namespace plat {

/// Kinds of standard folders, with the platform's numbering of them.
enum class SearchPathDirectory : uint64_t { Library = 5, Caches = 13, ApplicationSupport = 14 };

/// The folders of a kind in every domain, the user's own first: for Application Support $XDG_DATA_HOME then each
/// of $XDG_DATA_DIRS (default /usr/local/share, /usr/share); for caches $XDG_CACHE_HOME then /var/cache; for
/// Library the real home's Library folder.
std::vector<std::string> searchPathDirectories(SearchPathDirectory kind);

}  // namespace plat
