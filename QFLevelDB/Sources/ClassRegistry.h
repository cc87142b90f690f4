// sdb::ClassRegistry: the process-wide table of record classes by name. Storage keys, proxies and decoders find
// classes only here; each library registers its classes in one explicit call at start-up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/ClassInfo.h"

class SDBObject;

namespace sdb {

/// Makes an empty, unregistered instance of one record class (owned by a shared_ptr made with the record allocator).
using RecordFactory = std::shared_ptr<SDBObject> (*)();

class ClassRegistry {
public:
    struct Entry {
        const ClassInfo* info = nullptr;
        RecordFactory make = nullptr;
    };

    static ClassRegistry& shared();

    /// Registers T (a record class made with sdb::Record) under its class name; registering again is harmless.
    template <class T>
    void registerClass() {
        add(T::classInfo(), &T::makeEmptyRecord);
    }
    void add(const ClassInfo& info, RecordFactory make);
    /// The entry of that name; null for a name that is not registered.
    const Entry* classNamed(std::string_view name) const;
    const ClassInfo* classInfoNamed(std::string_view name) const;
    /// Every registered class, by name.
    std::vector<const ClassInfo*> allClasses() const;
    /// Whether some registered class's derived indexed values read the property of that name through a reference
    /// (see ClassOptions::affectsThrough).
    bool isReadThroughReference(std::string_view propertyName) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> classes_;
    std::set<std::string, std::less<>> readThroughNames_;
};

/// Registers the store's own record classes.
void registerStoreClasses();

}  // namespace sdb
