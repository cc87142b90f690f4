// Property lists (binary and XML) to and from plat::Value, on libplist.
// A keyed-archive UID travels as the dictionary {"CF$UID": n}, as in the XML form of archives.
#pragma once

#include <optional>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

enum class PropertyListFormat { Binary, XML };

/// Largest property list read from memory or a file (bigger input is refused before parsing).
inline constexpr size_t kMaxPropertyListBytes = 256u * 1024 * 1024;

/// Parses binary or XML property-list bytes. Answers nil with an error (domain "NSCocoaErrorDomain", code 3840) for
/// anything that is not a property list.
std::optional<Value> propertyListFromData(const Data& bytes, QFError* error = nullptr);
std::optional<Value> propertyListFromFile(const std::string& path, QFError* error = nullptr);

/// Serialises a value made of dictionaries, arrays, strings, numbers, booleans, data and dates. Nil, null and objects
/// have no property-list form: the call fails with an error naming the first such value.
std::optional<Data> dataFromPropertyList(const Value& value, PropertyListFormat format, QFError* error = nullptr);

/// Writes atomically (a temporary file in the same folder, then rename).
bool writePropertyListToFile(const Value& value, const std::string& path, PropertyListFormat format,
                             QFError* error = nullptr);

/// The UID of a keyed-archive reference, or nil when the value is not {"CF$UID": n}.
std::optional<uint64_t> propertyListUID(const Value& value);
Value makePropertyListUID(uint64_t uid);

/// Opens a regular file for reading without ever blocking in the open (a FIFO, device or socket in its place is
/// refused, never waited on). The descriptor (close-on-exec, blocking reads), or -1 with an error.
int openRegularFile(const std::string& path, QFError* error = nullptr);
/// Reads a whole regular file; nil with an error when it cannot be read, is no regular file or is larger than maxBytes.
std::optional<Data> readFile(const std::string& path, size_t maxBytes, QFError* error = nullptr);
/// Writes a whole file atomically: a temporary file beside it (mode 0600 unless `mode` says otherwise), then rename.
/// With `durable` the bytes are flushed to the disk before the rename; without, the rename alone keeps readers
/// from ever seeing a half-written file (for small files rewritten often).
bool writeFileAtomically(const std::string& path, const void* bytes, size_t length, QFError* error = nullptr,
                         unsigned mode = 0644, bool durable = true);

}  // namespace plat
