// The main bundle and the user-domain folders.
#include "platform/Bundle.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace plat {

namespace {

// Finds the program's resources and the user's standard folders, and reads information values and
// localized texts from those resources. Environment variables are asked first, with an empty one
// counting as unset; folders beside the executable or below the home come after. resourcePath()
// feeds pathForResource(), which in turn serves the string tables and the "Info.plist" merge in
// mainBundle(). Folders are looked up anew on each call, while parsed string tables are kept
// behind a mutex that copies of a bundle share.
const char* nonEmptyEnv(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

// readlink writes no ending NUL, so the string is built from the returned length.
// "/opt/app/bin/tool" gives "/opt/app/bin", a program directly below the root gives "/", and a
// failed readlink gives the current folder.
std::string executableFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A relative value in the variable is ignored and the home-based default is used instead. Without
// a home, or with "/" as home, there is no default and the answer is nil.
std::optional<std::string> xdgFolder(const char* variable, const char* fallbackBelowHome) {
    if (const char* v = nonEmptyEnv(variable); v && v[0] == '/') return std::string(v);
    std::string home = userHomeFolder();
    if (home.empty() || home == "/") return std::nullopt;
    return appendPathComponent(home, fallbackBelowHome);
}

}  // namespace

struct Bundle::StringTables {
    std::mutex mutex;
    std::map<std::string, Dictionary> tables;  // by resource folder and table name
};

// Both constructors must create the tables, because localizedStringForKey() follows the pointer
// without a test.
Bundle::Bundle() : tables_(std::make_shared<StringTables>()) {}

Bundle::Bundle(std::string resourcePath, Dictionary info, Dictionary localizedInfo)
    : resourcePath_(std::move(resourcePath)),
      info_(std::move(info)),
      localizedInfo_(std::move(localizedInfo)),
      tables_(std::make_shared<StringTables>()) {}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& table) const {
    std::string name = table.empty() ? "Localizable" : table;
    // The folder is part of the key because the main bundle's folder can change between calls;
    // tables read from the earlier folder are then not mixed up with those of the new one.
    std::string cacheKey = resourcePath() + "\n" + name;
    // Held while the file is read as well, so two threads asking for the same new table do not
    // both parse it.
    std::lock_guard lock(tables_->mutex);
    auto it = tables_->tables.find(cacheKey);
    if (it == tables_->tables.end()) {
        Dictionary entries;
        if (auto path = pathForResource(name, "strings"))
            if (auto plist = propertyListFromFile(*path); plist && plist->dictionary()) entries = *plist->dictionary();
        // A missing or unreadable table is stored as an empty one. A file that appears later under
        // the same folder and name is therefore not noticed by this process.
        it = tables_->tables.emplace(cacheKey, std::move(entries)).first;
    }
    // An entry that is not a string is treated like a missing one.
    if (auto entry = it->second.find(key); entry != it->second.end() && entry->second.string())
        return *entry->second.string();
    return value.empty() ? key : value;
}

const Bundle& Bundle::mainBundle() {
    // Built once, on first use. The information dictionary is merged at that moment, so a later
    // change of $LK_RESOURCES_DIR moves the resources but leaves these values as they are.
    static const Bundle bundle = [] {
        Bundle b;
        // Must be set before pathForResource() is called below: without it resourcePath() would
        // answer the still empty resourcePath_.
        b.isMain_ = true;
        b.info_ = {{"CFBundleName", "Lotkeeper6Importer"},
                   {"CFBundleIdentifier", "com.quillforge.lotkeeper7.Lotkeeper6Importer"},
                   {"CFBundleShortVersionString", "7.0"},
                   {"CFBundleVersion", "700"},
                   {"CFBundlePackageType", "XPC!"}};
        if (auto path = b.pathForResource("Info", "plist")) {
            if (auto extra = propertyListFromFile(*path); extra && extra->dictionary())
                for (const auto& [k, v] : *extra->dictionary()) b.info_[k] = v;
        }
        return b;
    }();
    return bundle;
}

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier").stringValue(); }

// The reference points into this bundle's own dictionaries when the key is found, so it must not
// outlive the bundle.
const Value& Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (auto it = localizedInfo_.find(key); it != localizedInfo_.end()) return it->second;
    if (auto it = info_.find(key); it != info_.end()) return it->second;
    return Value::nil();
}

std::string Bundle::resourcePath() const {
    if (!isMain_) return resourcePath_;
    // Taken as given, without checking that the folder exists.
    if (const char* env = nonEmptyEnv("LK_RESOURCES_DIR")) return env;
    // Beside the program (the build folder links the source's folder there), else where an installation puts it.
    const std::string folder = executableFolder();
    std::string beside = appendPathComponent(folder, "resources");
    if (exists(beside)) return beside;
    std::string installed = appendPathComponent(folder, "../share/lotkeeper6-importer/resources");
    // Takes the ".." out of the text: from "/opt/bin" the answer is
    // "/opt/share/lotkeeper6-importer/resources".
    if (exists(installed)) return std::filesystem::path(installed).lexically_normal().string();
    // Neither folder exists, so resource lookups below this path answer nil.
    return beside;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    std::string file = type.empty() ? name : name + "." + type;
    // The test looks at the joined name, so a separator in the type is refused as well.
    if (name.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
    std::string path = appendPathComponent(resourcePath(), file);
    if (!exists(path)) return std::nullopt;
    return path;
}

std::optional<std::string> userApplicationSupportDirectory() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> userCachesDirectory() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> userConfigDirectory() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

// Starts from realHomeFolder(), whereas the XDG defaults start from userHomeFolder().
std::optional<std::string> userLibraryDirectory() {
    std::string home = realHomeFolder();
    if (home.empty()) return std::nullopt;
    return appendPathComponent(home, "Library");
}

}  // namespace plat

namespace plat {

std::vector<std::string> searchPathDirectories(SearchPathDirectory kind) {
    std::vector<std::string> folders;
    auto addUser = [&](const std::optional<std::string>& f) {
        if (f) folders.push_back(*f);
    };
    switch (kind) {
        case SearchPathDirectory::ApplicationSupport: {
            addUser(userApplicationSupportDirectory());
            const char* dirs = nonEmptyEnv("XDG_DATA_DIRS");
            std::string list = dirs ? dirs : "/usr/local/share:/usr/share";
            size_t start = 0;
            // With "/a::b:/c" the loop keeps "/a", skips the empty item and the relative "b", and
            // keeps "/c". The last item ends at size 8, which sets start to 9 and stops the loop.
            // The folders are not checked for existence.
            while (start <= list.size()) {
                size_t end = list.find(':', start);
                if (end == std::string::npos) end = list.size();
                std::string item = list.substr(start, end - start);
                if (!item.empty() && item.front() == '/') folders.push_back(item);
                start = end + 1;
            }
            break;
        }
        case SearchPathDirectory::Caches:
            addUser(userCachesDirectory());
            folders.push_back("/var/cache");
            break;
        case SearchPathDirectory::Library:
            addUser(userLibraryDirectory());
            break;
    }
    return folders;
}

}  // namespace plat
