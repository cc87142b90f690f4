// QFJSONArchiver: values and self-encoding objects to the JSON keyed archive.
#include "QFKit/QFJSONArchiver.h"

#include <cmath>

#include "QFKit/ValueSet.h"
#include "platform/Format.h"

namespace {

// Turns a tree of values into nested JSON objects whose entry names carry the type of what they
// hold. encodeObject writes to the object on top of stack_; a container or self-encoding object
// pushes a fresh one, encodes its contents into it, pops it and stores it in its parent. Failures
// do not stop the walk: the first is kept in error_, and archivedDataWithRootObject checks it
// before writing any text.
constexpr const char* kKitErrorDomain = "com.quillforge.error.qfkit";

// Booleans are tested first so that they come out as true or false, not as numbers. Unsigned
// values keep their own branch because those above the int64 maximum would not fit the last one.
nlohmann::json jsonNumber(const plat::Number& n) {
    if (n.isBool()) return n.boolValue();
    if (n.isFloatingPoint()) return n.doubleValue();
    if (n.isUnsigned()) return n.uint64Value();
    return n.int64Value();
}

}  // namespace

QFJSONArchiver::QFJSONArchiver() { stack_.emplace_back(nlohmann::json::object()); }

std::optional<plat::Data> QFJSONArchiver::archivedDataWithRootObject(const plat::Value& root, QFError* error) {
    QFJSONArchiver archiver;
    archiver.encodeObject(root, "root");
    // Checked before dumping, since a failed encoding leaves entries out and the tree would be
    // incomplete.
    if (archiver.error_) {
        QFSetError(error, *archiver.error_);
        return std::nullopt;
    }
    std::string text;
    try {
        text = archiver.rootDictionary().dump();
    } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
        QFSetError(error, QFError(kKitErrorDomain, 0, plat::format("The archive cannot be written: %@", e.what())));
        return std::nullopt;
    }
    return plat::Data(text.begin(), text.end());
}

std::string QFJSONArchiver::classKeyNameForObject(const plat::Value& object) {
    switch (object.type()) {
        case plat::ValueType::String: return "str";
        case plat::ValueType::Number: return "num";
        case plat::ValueType::Dictionary: return "dict";
        case plat::ValueType::Array: return "arr";
        case plat::ValueType::Object:
            // Sets arrive as objects too, so they are picked out before the class name is used as
            // the tag.
            if (object.objectAs<qf::ValueSet>()) return "set";
            return (*object.object())->className();
        case plat::ValueType::Data: return "NSData";
        case plat::ValueType::Date: return "NSDate";
        case plat::ValueType::Null: return "NSNull";
        case plat::ValueType::Nil: break;
    }
    return "nil";
}

std::string QFJSONArchiver::classKeyNameForObject(const plat::Value& object, const std::string& key) {
    return "_" + classKeyNameForObject(object) + "_" + key;
}

void QFJSONArchiver::fail(const std::string& description) {
    // Later failures are dropped, so the caller sees the first one met.
    if (!error_) error_ = QFError(kKitErrorDomain, 0, description);
}

// Elements become entries named by their position, padded to six digits: "a" and 5 under the key
// "root" give {"_arr_root": {"_str_000000": "a", "_num_000001": 5}}. A nil element writes nothing
// but still uses up its number, leaving a gap.
void QFJSONArchiver::encodeCollection(const std::string& tag, const plat::Array& elements, const std::string& key) {
    stack_.emplace_back(nlohmann::json::object());
    uint64_t index = 0;
    for (const auto& element : elements) encodeObject(element, plat::format("%06lu", index++));
    nlohmann::json entries = std::move(stack_.back());
    stack_.pop_back();
    stack_.back()["_" + tag + "_" + key] = std::move(entries);
}

void QFJSONArchiver::encodeObject(const plat::Value& object, const std::string& key) {
    switch (object.type()) {
        // Nil leaves no entry at all, so in the archive it looks the same as a key never encoded.
        case plat::ValueType::Nil: return;
        case plat::ValueType::String: stack_.back()[classKeyNameForObject(object, key)] = *object.string(); return;
        case plat::ValueType::Number:
            // JSON has no notation for infinity or NaN.
            if (object.number()->isFloatingPoint() && !std::isfinite(object.number()->doubleValue())) {
                fail(plat::format("The number %@ has no JSON form (key %@).", object, key));
                return;
            }
            stack_.back()[classKeyNameForObject(object, key)] = jsonNumber(*object.number());
            return;
        case plat::ValueType::Dictionary: {
            stack_.emplace_back(nlohmann::json::object());
            // Each key gets its value's tag: {"a": 1} under "root" becomes {"_dict_root":
            // {"_num_a": 1}}.
            for (const auto& [k, v] : *object.dictionary()) encodeObject(v, k);
            nlohmann::json entries = std::move(stack_.back());
            stack_.pop_back();
            stack_.back()["_dict_" + key] = std::move(entries);
            return;
        }
        case plat::ValueType::Array: encodeCollection("arr", *object.array(), key); return;
        case plat::ValueType::Object: break;
        default:
            fail(plat::format("A value of type %@ cannot be stored in a JSON archive (key %@).",
                              classKeyNameForObject(object), key));
            return;
    }
    if (auto set = object.objectAs<qf::ValueSet>()) {
        encodeCollection("set", set->allObjects(), key);
        return;
    }
    auto coding = object.objectAs<qf::JSONCoding>();
    std::string className = (*object.object())->className();
    if (!coding) {
        fail(plat::format("Objects of class %@ do not encode themselves (key %@).", className, key));
        return;
    }
    // Underscores separate the tag from the key in "_Class_key", so one inside the class name
    // would blur where the key begins.
    if (className.empty() || className.find('_') != std::string::npos) {
        fail(plat::format("The class name %@ cannot stand in a JSON archive entry name.", className));
        return;
    }
    stack_.emplace_back(nlohmann::json::object());
    // The object calls back into this archiver, and its entries land in the object just pushed.
    // The pushes and pops made meanwhile must balance, or the result would be stored in the wrong
    // parent.
    coding->encodeWithCoder(*this);
    nlohmann::json entries = std::move(stack_.back());
    stack_.pop_back();
    stack_.back()["_" + className + "_" + key] = std::move(entries);
}

// The scalar methods write under the bare key, without the type tag that encodeObject adds, so the
// same number is named differently depending on which method stored it.
void QFJSONArchiver::encodeBool(bool value, const std::string& key) { stack_.back()[key] = value; }
void QFJSONArchiver::encodeInt(int32_t value, const std::string& key) { stack_.back()[key] = value; }
void QFJSONArchiver::encodeInt32(int32_t value, const std::string& key) { stack_.back()[key] = value; }
void QFJSONArchiver::encodeInt64(int64_t value, const std::string& key) { stack_.back()[key] = value; }
void QFJSONArchiver::encodeFloat(float value, const std::string& key) {
    stack_.back()[key] = static_cast<double>(value);
}
void QFJSONArchiver::encodeDouble(double value, const std::string& key) { stack_.back()[key] = value; }
