// User defaults on a property-list file.
#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

namespace plat {

namespace {

// Keeps a dictionary of settings in memory and mirrors it to a property-list file. Setters change
// values_ and leave it to writeLocked(), which either writes the whole map at once or, while a
// DeferredWrites lives, only marks a write as pending. The typed readers go through
// objectForKey(), which falls back from the stored values to the registered ones. The methods
// ending in Locked don't take mutex_ themselves: callers hold it, except the constructor, whose
// object no other thread can reach yet.
constexpr size_t kMaxDefaultsBytes = 64u * 1024 * 1024;

// Looks through collections down to their leaves: an array holding one null fails as a whole,
// while an empty array or dictionary passes.
bool isPropertyListValue(const Value& v) {
    switch (v.type()) {
        case ValueType::Number:
        case ValueType::String:
        case ValueType::Data:
        case ValueType::Date:
            return true;
        case ValueType::Array:
            for (const auto& e : *v.array())
                if (!isPropertyListValue(e)) return false;
            return true;
        case ValueType::Dictionary:
            for (const auto& [k, e] : *v.dictionary())
                if (!isPropertyListValue(e)) return false;
            return true;
        default:
            return false;
    }
}

std::string standardPath() {
    // An empty variable counts as unset. The path is worked out once, on the first call of
    // standardUserDefaults(); a later change of the environment has no effect.
    if (const char* env = getenv("LK_DEFAULTS_PATH"); env && *env) return env;
    std::string folder = userConfigDirectory().value_or(temporaryDirectory());
    return appendPathComponent(folder, Bundle::mainBundle().bundleIdentifier() + ".plist");
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { loadLocked(nullptr); }

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults defaults(standardPath());
    return defaults;
}

void UserDefaults::setPath(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    // loadLocked() leaves values_ alone when the file can't be read, so without this clear the old
    // file's settings would show up under the new path. Registered values stay.
    values_.clear();
    loadLocked(nullptr);
}

std::string UserDefaults::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool UserDefaults::loadLocked(QFError* error) {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        values_.clear();
        return true;
    }
    QFError e;
    auto bytes = readFile(path_, kMaxDefaultsBytes, &e);
    std::optional<Value> plist = bytes ? propertyListFromData(*bytes, &e) : std::nullopt;
    if (!plist || !plist->dictionary()) {
        // A well-formed list whose root is, say, an array can parse without an error, so one is
        // made here for the log and the caller.
        if (!e.isSet()) e = QFError("NSCocoaErrorDomain", 3840, "The defaults file is no dictionary: " + path_);
        logf("Cannot read user defaults at %@: %@", path_, e.localizedDescription());
        QFSetError(error, e);
        // values_ keeps what it held before, and the flag makes the next actual write move this
        // file aside first.
        unreadable_ = true;
        return false;
    }
    values_ = std::move(*plist->dictionary());
    unreadable_ = false;
    return true;
}

void UserDefaults::writeLocked() {
    // The change is already in values_, so a flag is enough: one later write carries every change
    // made so far.
    if (deferringWrites_ > 0) {
        writePending_ = true;
        return;
    }
    writePending_ = false;
    auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string folder = path_.substr(0, slash);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) {
            // Create the missing folders one level at a time, private to the user.
            for (size_t i = 1; i <= folder.size(); ++i) {
                // For "/home/u/.config" this tries "/home", "/home/u" and then the whole path. The
                // result of mkdir is ignored, since a level that already exists answers with an
                // error too; a folder that could not be made shows up as a failed write below.
                if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
            }
        }
    }
    if (unreadable_) {
        // Keep the unreadable file for inspection instead of writing over it.
        std::string kept = path_ + ".unreadable";
        if (rename(path_.c_str(), kept.c_str()) == 0) logf("Kept unreadable user defaults as %@", kept);
        unreadable_ = false;
    }
    // Settings change often during an import (one per scheduler event, for instance): the rename keeps the file
    // whole for every reader, and the disk flush is left to the system.
    QFError e;
    auto bytes = dataFromPropertyList(Value(values_), PropertyListFormat::XML, &e);
    if (!bytes || !writeFileAtomically(path_, bytes->data(), bytes->size(), &e, 0600, false))
        logf("Cannot write user defaults at %@: %@", path_, e.localizedDescription());
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    // Must come before the lock: removeObject() takes mutex_ itself, and locking a std::mutex
    // twice in one thread is undefined behaviour.
    if (value.isNil()) return removeObject(key);
    QF_ASSERT_MSG(isPropertyListValue(value),
                  "Attempt to insert non-property list object " + value.description() + " for key " + key);
    std::lock_guard lock(mutex_);
    values_[key] = value;
    writeLocked();
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing a key that isn't stored writes nothing. After a removal, a registered value for the
    // key becomes visible again.
    if (values_.erase(key)) writeLocked();
}

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).int64Value(); }
double UserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto s = v.string()) return *s;
    if (auto n = v.number()) return n->description();
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto a = v.array()) return *a;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (auto d = v.dictionary()) return *d;
    return std::nullopt;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) registered_[k] = v;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool UserDefaults::synchronize(QFError* error) {
    std::lock_guard lock(mutex_);
    // Changes still waiting go to the file first, so that reloading it loses none of them.
    if (writePending_) {
        // A count of zero lets writeLocked() past its deferral test. It is then restored, because
        // live DeferredWrites still count down: with two alive it goes 2, 0, write, 2, and their
        // ends bring it to 0.
        const int deferring = std::exchange(deferringWrites_, 0);
        writeLocked();
        deferringWrites_ = deferring;
    }
    return loadLocked(error);
}

UserDefaults::DeferredWrites::DeferredWrites(UserDefaults& defaults) : defaults_(defaults) {
    std::lock_guard lock(defaults_.mutex_);
    ++defaults_.deferringWrites_;
}

UserDefaults::DeferredWrites::~DeferredWrites() {
    std::lock_guard lock(defaults_.mutex_);
    if (--defaults_.deferringWrites_ == 0 && defaults_.writePending_) defaults_.writeLocked();
}

std::optional<Dictionary> UserDefaults::persistentDomainForName(const std::string& domain) {
    // The name becomes part of a path, so it must stay a single component: "a/b" is refused
    // instead of reaching into a subfolder.
    if (domain.empty() || domain.find('/') != std::string::npos || domain == "." || domain == "..")
        return std::nullopt;
    std::string path = realHomeFolder() + "/Library/Preferences/" + domain + ".plist";
    auto bytes = readFile(path, kMaxDefaultsBytes);
    if (!bytes) return std::nullopt;
    auto plist = propertyListFromData(*bytes);
    if (!plist || !plist->dictionary()) return std::nullopt;
    return std::move(*plist->dictionary());
}

}  // namespace plat
