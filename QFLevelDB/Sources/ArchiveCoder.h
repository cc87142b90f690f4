// sdb::ArchiveCoder: the store's own deterministic archive format for "#archive" values (objects that are not
// records, strings, numbers, dates, data or collections: colours, attributed text, predicates). An archive names the
// object's class and holds its value tree; decoding goes only through classes registered here, with bounded depth.
//
// Format: a FlexBuffers buffer whose root is a node. Nodes: STRING a string; BLOB data; VECTOR an array;
// MAP {"#n": type code, "v": INT or FLOAT} a number; {"#d": FLOAT} a date (seconds since 2001); {"#null": 1} the
// null object; {"#m": MAP} a dictionary; {"#o": class name, "v": node} an archived object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace sdb {

/// Implemented by objects that can be stored as "#archive" values.
class Archivable {
public:
    virtual ~Archivable() = default;
    /// The name the decoder is registered under.
    virtual std::string archiveClassName() const = 0;
    /// The object's state, built of strings, numbers, dates, data, null, arrays, dictionaries and archivable objects.
    virtual plat::Value archiveValue() const = 0;
};

class ArchiveCoder {
public:
    using Decoder = std::function<plat::ObjectPtr(const plat::Value& archivedValue)>;

    /// Allows a class name in archives; the decoder rebuilds the object from its archived value.
    static void registerClass(const std::string& className, Decoder decoder);
    /// Whether the value can be archived (an Archivable object or the null object).
    static bool canArchive(const plat::Value& value);
    /// The archive of an archivable object or the null object. Throws qf::InternalInconsistency for anything else.
    static plat::Data archivedData(const plat::Value& root);
    /// The object of an archive; nil with `error` for bytes that do not verify, a class that is not registered or
    /// nesting deeper than the bound.
    static plat::Value unarchive(const plat::Data& data, QFError* error = nullptr);
};

}  // namespace sdb
