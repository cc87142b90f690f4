// plat::UserDefaults: the service's own settings (an XML property list with an in-memory cache and atomic writes),
// a registration domain of fallback values, and read access to other applications' preference files by name.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// One defaults domain kept in a property-list file. Every change is written to the file at once (atomically,
/// through a temporary file and a rename), so nothing set is lost when the process ends. Reads come from the
/// in-memory cache, loaded at construction and again by synchronize(). Thread-safe: one mutex guards the cache.
class UserDefaults {
public:
    /// The domain stored at `path` (an unreadable or missing file reads as empty).
    explicit UserDefaults(std::string path);

    /// The service's defaults: $LK_DEFAULTS_PATH when set, else $XDG_CONFIG_HOME (default ~/.config) +
    /// "<bundle identifier>.plist". The object lives for the whole process.
    static UserDefaults& standardUserDefaults();

    /// Points this object at another file and loads it (tests use a temporary file).
    void setPath(std::string path);
    std::string path() const;

    /// The stored value, else the registered one; nil when neither exists. objectForKey:
    Value objectForKey(const std::string& key) const;
    /// Stores a property-list value (nil removes the key) and writes the file. A value without a property-list form
    /// (null, objects) is a programming error. setObject:forKey:
    void setObject(const Value& value, const std::string& key);
    /// removeObjectForKey:
    void removeObject(const std::string& key);

    /// Conversions as the platform makes them: numbers convert, strings are parsed ("YES", "7"), anything else
    /// gives NO, 0 or nil.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    /// A string, or a number's text; nil otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setInteger(int64_t value, const std::string& key) { setObject(Value(Number::fromInt64(value)), key); }

    /// Adds fallback values that are never written to the file. registerDefaults:
    void registerDefaults(const Dictionary& defaults);
    /// The stored values (without the registered ones).
    Dictionary dictionaryRepresentation() const;

    /// Reloads the file (picking up changes of other processes). Answers NO with an error when the file exists but
    /// is no property-list dictionary; such a file is renamed to "<path>.unreadable" before the first change is
    /// written, so its contents are never lost.
    bool synchronize(QFError* error = nullptr);

    /// Another application's preferences: <real home>/Library/Preferences/<domain>.plist, binary or XML. Nil when
    /// the file is missing, unreadable or no dictionary. persistentDomainForName:
    static std::optional<Dictionary> persistentDomainForName(const std::string& domain);

    /// While one of these lives, changes are kept in memory and the file is written once, when the last one ends
    /// (or by synchronize()), instead of once per change: work that sets a value for each of thousands of records
    /// would otherwise spend most of its time rewriting the file. Changes of a process killed meanwhile are lost.
    class DeferredWrites {
    public:
        explicit DeferredWrites(UserDefaults& defaults);
        ~DeferredWrites();
        DeferredWrites(const DeferredWrites&) = delete;
        DeferredWrites& operator=(const DeferredWrites&) = delete;

    private:
        UserDefaults& defaults_;
    };

private:
    bool loadLocked(QFError* error);
    void writeLocked();

    mutable std::mutex mutex_;
    std::string path_;
    Dictionary values_;
    Dictionary registered_;
    bool unreadable_ = false;  // the file exists but could not be read: it is set aside before the first write
    int deferringWrites_ = 0;  // live DeferredWrites
    bool writePending_ = false;  // a change waits for the last DeferredWrites to end
};

}  // namespace plat
