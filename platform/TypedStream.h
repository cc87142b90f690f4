// The old non-keyed archive format ("streamtyped"): a reader of the object graphs that the old version's text-block
// and mail-template files hold, and a writer of the same for fixtures. Strings, arrays, dictionaries, data and
// numbers; nothing else is decoded.
#pragma once

#include <optional>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat {

/// Reads the first object of a typed stream. Classes: NSString and NSMutableString (to strings), NSArray and
/// NSMutableArray, NSDictionary and NSMutableDictionary (string keys), NSData and NSMutableData, NSNumber. Answers nil
/// with an error (domain "NSCocoaErrorDomain", code 4864) for a stream that is truncated, malformed, nested more than
/// 100 deep or names any other class. Thread-safe (no shared state).
class TypedStreamReader {
public:
    static std::optional<Value> readRootObject(const Data& bytes, QFError* error = nullptr);
};

/// Writes one object graph of strings, numbers, data, arrays and dictionaries as a typed stream (little-endian, as
/// the old version wrote them). Answers nil with an error for any other value.
class TypedStreamWriter {
public:
    static std::optional<Data> dataWithRootObject(const Value& root, QFError* error = nullptr);
};

}  // namespace plat
