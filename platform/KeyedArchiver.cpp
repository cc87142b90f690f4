// Keyed archive writing.
#include "platform/KeyedArchiver.h"

#include "platform/PropertyList.h"

namespace plat {

namespace {
// Flattens a graph of values into the flat object table of a keyed archive and writes that as a
// binary property list. reference() is the centre: it appends a value to objects_ and answers a
// UID, the index of its entry, calling itself for members. A coded object writes its fields
// through the encode methods, which fill the dictionary current_ points to and come back to
// reference() for nested values. The first error stays in error_, turns later references into UID
// 0 and is reported at the end. This constant bounds how many reference() calls may be nested.
constexpr int kMaxEncodeDepth = 200;
}

// Slot 0 must be taken by "$null" before anything else is added, because UID 0 stands for nil
// throughout.
KeyedArchiver::KeyedArchiver() { objects_.emplace_back("$null"); }

// Entries are only appended, so an index handed out as a UID stays valid.
uint64_t KeyedArchiver::add(Value v) {
    objects_.push_back(std::move(v));
    return objects_.size() - 1;
}

// Answers the index of the class entry, made once per first name. The list must not be empty, and
// a later chain with the same first name reuses the entry recorded first.
uint64_t KeyedArchiver::classReference(const std::vector<std::string>& names) {
    auto it = classes_.find(names.front());
    if (it != classes_.end()) return it->second;
    Array chain;
    for (const auto& n : names) chain.emplace_back(n);
    uint64_t uid = add(Value(Dictionary{{"$classname", Value(names.front())}, {"$classes", Value(std::move(chain))}}));
    classes_[names.front()] = uid;
    return uid;
}

Value KeyedArchiver::reference(const Value& value) {
    if (error_) return makePropertyListUID(0);
    if (++depth_ > kMaxEncodeDepth) {
        error_ = QFError("NSCocoaErrorDomain", 4866, "The object graph is nested too deeply to be archived.");
        // The guard below does not exist yet, so this exit undoes the count itself.
        --depth_;
        return makePropertyListUID(0);
    }
    struct DepthGuard {
        int& d;
        ~DepthGuard() { --d; }
    } guard{depth_};
    switch (value.type()) {
        case ValueType::Nil:
            return makePropertyListUID(0);
        case ValueType::String: {
            // Equal strings share an entry. For ["a", "a"] the array takes slot 1, "a" slot 2,
            // both references are 2, and the NSArray class entry follows in slot 3.
            auto it = strings_.find(*value.string());
            if (it != strings_.end()) return makePropertyListUID(it->second);
            uint64_t uid = add(value);
            strings_[*value.string()] = uid;
            return makePropertyListUID(uid);
        }
        case ValueType::Number:
        case ValueType::Data:
            return makePropertyListUID(add(value));
        case ValueType::Null:
            return makePropertyListUID(add(Value(Dictionary{{"$class", makePropertyListUID(classReference({"NSNull", "NSObject"}))}})));
        case ValueType::Date:
            return makePropertyListUID(add(Value(
                Dictionary{{"NS.time", Value(value.date()->timeIntervalSinceReferenceDate())},
                           {"$class", makePropertyListUID(classReference({"NSDate", "NSObject"}))}})));
        case ValueType::Array: {
            // The slot is reserved before the members are added, so the container precedes them.
            // It is filled later by index, since objects_ may reallocate while members are
            // appended.
            uint64_t uid = add(Value());
            Array refs;
            for (const auto& v : *value.array()) refs.push_back(reference(v));
            objects_[uid] = Value(Dictionary{{"NS.objects", Value(std::move(refs))},
                                             {"$class", makePropertyListUID(classReference({"NSArray", "NSObject"}))}});
            return makePropertyListUID(uid);
        }
        case ValueType::Dictionary: {
            uint64_t uid = add(Value());
            Array keys, refs;
            for (const auto& [k, v] : *value.dictionary()) {
                // Key and value are added in the same pass, which keeps the two arrays equal in
                // length and matched by position, as the reader requires.
                keys.push_back(reference(Value(k)));
                refs.push_back(reference(v));
            }
            objects_[uid] = Value(Dictionary{
                {"NS.keys", Value(std::move(keys))},
                {"NS.objects", Value(std::move(refs))},
                {"$class", makePropertyListUID(classReference({"NSDictionary", "NSObject"}))}});
            return makePropertyListUID(uid);
        }
        case ValueType::Object: {
            const ObjectPtr& o = *value.object();
            // Objects are recognised by address, so one reached by two paths is encoded once and
            // both paths get the same UID.
            auto known = objectRefs_.find(o.get());
            if (known != objectRefs_.end()) return makePropertyListUID(known->second);
            auto* coding = dynamic_cast<const KeyedCoding*>(o.get());
            if (!coding) {
                error_ = QFError("NSCocoaErrorDomain", 4866,
                                 "The object of class " + o->className() + " cannot be archived.");
                return makePropertyListUID(0);
            }
            uint64_t uid = add(Value());
            // Recorded before encoding, so an object that reaches itself gets this UID instead of
            // recursing without end.
            objectRefs_[o.get()] = uid;
            Dictionary fields;
            // Encoding can nest through encodeObject, so the enclosing object's dictionary is put
            // back afterwards. Otherwise its remaining fields would go to the inner one.
            Dictionary* outer = current_;
            current_ = &fields;
            coding->encodeWithCoder(*this);
            current_ = outer;
            // Set after the object has written its fields, so a field of the same name cannot
            // replace the class.
            fields["$class"] = makePropertyListUID(classReference(coding->archivedClassNames()));
            objects_[uid] = Value(std::move(fields));
            return makePropertyListUID(uid);
        }
    }
    return makePropertyListUID(0);
}

// A nil value leaves the key out, which the unarchiver's decodeObjectForKey reads back as nil.
void KeyedArchiver::encodeObject(const Value& value, const std::string& key) {
    if (current_ && !value.isNil()) (*current_)[key] = reference(value);
}

void KeyedArchiver::encodeBool(bool value, const std::string& key) {
    if (current_) (*current_)[key] = Value(value);
}

// Scalars are stored inline in the object's dictionary, not as table entries; the unarchiver's
// scalar readers expect them there.
void KeyedArchiver::encodeInteger(int64_t value, const std::string& key) {
    if (current_) (*current_)[key] = Value(Number::fromInt64(value));
}

void KeyedArchiver::encodeDouble(double value, const std::string& key) {
    if (current_) (*current_)[key] = Value(value);
}

void KeyedArchiver::encodeArrayAsClass(const Array& values, const std::vector<std::string>& classNames,
                                       const std::string& key) {
    if (!current_) return;
    Dictionary* target = current_;
    uint64_t uid = add(Value());
    Array refs;
    for (const auto& v : values) refs.push_back(reference(v));
    objects_[uid] = Value(Dictionary{{"NS.objects", Value(std::move(refs))},
                                     {"$class", makePropertyListUID(classReference(classNames))}});
    (*target)[key] = makePropertyListUID(uid);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root, QFError* error) {
    KeyedArchiver archiver;
    Value top = archiver.reference(root);
    // The table may hold unfilled slots after an error, so it is dropped and no partial archive is
    // written.
    if (archiver.error_) {
        QFSetError(error, *archiver.error_);
        return std::nullopt;
    }
    Dictionary archive{{"$archiver", Value("NSKeyedArchiver")},
                       {"$version", Value(Number::fromInt64(100000))},
                       {"$top", Value(Dictionary{{"root", top}})},
                       {"$objects", Value(std::move(archiver.objects_))}};
    return dataFromPropertyList(Value(std::move(archive)), PropertyListFormat::Binary, error);
}

}  // namespace plat
