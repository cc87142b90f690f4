// Keyed archive reading with an allow-list of classes.
#include "platform/KeyedUnarchiver.h"

#include "platform/PropertyList.h"

namespace plat {

namespace {

// Rebuilds values from a keyed archive by following UIDs through its "$objects" table.
// archivePropertyList checks the envelope, then decodeReference and decodeIndex resolve each entry
// and hand coded objects to the decoder registered for their class. A decoder reads its keys from
// the top of frames_, and its nested reads lead back to decodeReference. The first failure is kept
// in error_ and makes further object decoding answer nil, so the recursion unwinds;
// containingFailure can confine it to one value. Finished objects are cached by index.
QFError corrupt(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 4864, "The data couldn't be read because it isn't in the correct format. (" +
                                                   why + ")");
}

// Sets come out as arrays too, in archive order with duplicates kept. A missing list gives an
// empty array, not a failure.
Value decodeCollection(KeyedUnarchiver& c) {
    Value list = c.decodeObjectForKey("NS.objects");
    if (c.failed()) return {};
    return list.isArray() ? list : Value(Array{});
}

}  // namespace

KeyedClassRegistry KeyedClassRegistry::foundationClasses() {
    KeyedClassRegistry r;
    for (const char* name : {"NSArray", "NSMutableArray", "NSSet", "NSMutableSet", "NSOrderedSet", "NSMutableOrderedSet"}) {
        r.registerClass(name, decodeCollection);
    }
    for (const char* name : {"NSDictionary", "NSMutableDictionary"}) {
        r.registerClass(name, [](KeyedUnarchiver& c) -> Value {
            Value keys = c.decodeObjectForKey("NS.keys");
            Value objects = c.decodeObjectForKey("NS.objects");
            // Checked before the shapes, so a failure inside a key or value keeps its own reason.
            // After a failure in the keys, the second read answers nil at once.
            if (c.failed()) return {};
            Dictionary out;
            // Pairs are matched by position. Nil members arrive as null, so they do not shorten
            // either array.
            if (!keys.isArray() || !objects.isArray() || keys.array()->size() != objects.array()->size()) {
                c.failWithReason("dictionary keys and objects do not match");
                return {};
            }
            for (size_t i = 0; i < keys.array()->size(); ++i) {
                if (!keys.array()->at(i).isString()) {
                    c.failWithReason("dictionary key is not a string");
                    return {};
                }
                // When a key occurs twice, the later value wins.
                out[*keys.array()->at(i).string()] = objects.array()->at(i);
            }
            return Value(std::move(out));
        });
    }
    for (const char* name : {"NSString", "NSMutableString"}) {
        r.registerClass(name, [](KeyedUnarchiver& c) -> Value {
            Value s = c.decodeObjectForKey("NS.string");
            // A string archived as data is taken over byte for byte, without a check of its
            // encoding.
            if (s.isData()) return Value(std::string(s.data()->begin(), s.data()->end()));
            return s.isString() ? s : Value(std::string());
        });
    }
    for (const char* name : {"NSData", "NSMutableData"}) {
        r.registerClass(name, [](KeyedUnarchiver& c) -> Value {
            Value d = c.decodeObjectForKey("NS.data");
            return d.isData() ? d : Value(Data());
        });
    }
    // A missing or non-numeric time reads as 0.
    r.registerClass("NSDate", [](KeyedUnarchiver& c) { return Value(Date(c.decodeDoubleForKey("NS.time"))); });
    r.registerClass("NSNull", [](KeyedUnarchiver&) { return Value::null(); });
    r.registerClass("NSURL", [](KeyedUnarchiver& c) { return c.decodeObjectForKey("NS.relative"); });
    r.registerClass("NSNumber", [](KeyedUnarchiver& c) { return c.decodeObjectForKey("NS.number"); });
    return r;
}

// Registering a name again replaces its decoder, so a caller can override a Foundation class.
void KeyedClassRegistry::registerClass(const std::string& className, KeyedDecoder decoder) {
    decoders_[className] = std::move(decoder);
}

// The pointer refers into the registry, which must outlive its use.
const KeyedDecoder* KeyedClassRegistry::decoderFor(const std::string& className) const {
    auto it = decoders_.find(className);
    return it == decoders_.end() ? nullptr : &it->second;
}

std::optional<Value> KeyedUnarchiver::archivePropertyList(const Data& bytes, Limits limits, QFError* error) {
    // The size is tested before parsing, so an oversized archive costs no parsing work.
    if (bytes.size() > limits.maxBytes) {
        QFSetError(error, corrupt("the archive is larger than allowed"));
        return std::nullopt;
    }
    QFError plistError;
    auto plist = propertyListFromData(bytes, &plistError);
    if (!plist) {
        QFSetError(error, corrupt("no property list: " + plistError.description));
        return std::nullopt;
    }
    const Value& objects = (*plist)["$objects"];
    const Value& top = (*plist)["$top"];
    // "$top" must not be empty, because rootReference takes its first entry when there is no
    // "root".
    if ((*plist)["$archiver"].stringValue() != "NSKeyedArchiver" || !objects.isArray() || !top.isDictionary() ||
        top.dictionary()->empty()) {
        QFSetError(error, corrupt("no keyed archive"));
        return std::nullopt;
    }
    if (objects.array()->size() > limits.maxObjects) {
        QFSetError(error, corrupt("too many objects"));
        return std::nullopt;
    }
    return plist;
}

namespace {
const Value& rootReference(const Value& plist) {
    const Value& top = plist["$top"];
    return top["root"].isNil() ? top.dictionary()->begin()->second : top["root"];
}
}  // namespace

std::optional<Value> KeyedUnarchiver::unarchivedRootObject(const Data& bytes, const KeyedClassRegistry& classes,
                                                           QFError* error, Limits limits) {
    auto plist = archivePropertyList(bytes, limits, error);
    if (!plist) return std::nullopt;
    // The coder holds references to the object table and the registry, not copies, so plist has to
    // stay alive until decoding ends.
    KeyedUnarchiver coder(*(*plist)["$objects"].array(), classes, limits);
    Value result = coder.decodeReference(rootReference(*plist));
    if (coder.error_) {
        QFSetError(error, *coder.error_);
        return std::nullopt;
    }
    return result;
}

// Looks up the root array and its class in the raw table instead of calling its decoder. Each
// member can then be decoded, and fail, separately.
std::optional<Array> KeyedUnarchiver::unarchivedRootArrayContainingFailures(const Data& bytes,
                                                                            const KeyedClassRegistry& classes,
                                                                            std::vector<MemberFailure>* failures,
                                                                            QFError* error, Limits limits) {
    auto plist = archivePropertyList(bytes, limits, error);
    if (!plist) return std::nullopt;
    const Array& objects = *(*plist)["$objects"].array();
    auto uid = propertyListUID(rootReference(*plist));
    // An inline value or an index past the table leaves root null, which the checks below turn
    // into the "no array" error.
    const Value* root = uid && *uid < objects.size() ? &objects[*uid] : nullptr;
    auto classUID = root ? propertyListUID((*root)["$class"]) : std::nullopt;
    const std::string className =
        classUID && *classUID < objects.size() ? objects[*classUID]["$classname"].stringValue() : std::string();
    static const Value kNone;
    const Value& members = root ? (*root)["NS.objects"] : kNone;
    if ((className != "NSArray" && className != "NSMutableArray") || !members.isArray()) {
        QFSetError(error, corrupt("the root is no array"));
        return std::nullopt;
    }
    // One coder serves all members: an object they share is decoded once, and the object limit
    // applies to them together.
    KeyedUnarchiver coder(objects, classes, limits);
    Array out;
    for (size_t i = 0; i < members.array()->size(); ++i) {
        std::string reason;
        Value member = coder.containingFailure([&] { return coder.decodeReference(members.array()->at(i)); }, &reason);
        // The reason marks a failure, since a member may rightly be nil. If member 1 of three
        // fails, the answer holds two values and the failure carries index 1, its position in the
        // archive.
        if (!reason.empty()) {
            if (failures) failures->push_back({i, reason});
            continue;
        }
        out.push_back(member.isNil() ? Value::null() : std::move(member));
    }
    return out;
}

// Keeps the first reason; later failures are often only consequences of it.
void KeyedUnarchiver::failWithReason(const std::string& reason) {
    if (!error_) error_ = corrupt(reason);
}

Value KeyedUnarchiver::decodeReference(const Value& reference) {
    if (error_) return {};
    auto uid = propertyListUID(reference);
    if (!uid) {
        // Scalars are stored inline.
        if (reference.isNumber() || reference.isString() || reference.isData()) return reference;
        failWithReason("a value is neither a reference nor a scalar");
        return {};
    }
    return decodeIndex(*uid);
}

// Resolves one table entry. The steps are ordered: finished objects come from the cache, plain
// values are answered directly, and only coded objects pass the cycle, limit and class checks
// before their decoder runs.
Value KeyedUnarchiver::decodeIndex(uint64_t index) {
    if (index == 0) return {};
    if (index >= objects_.size()) {
        failWithReason("reference " + std::to_string(index) + " points past the objects");
        return {};
    }
    if (auto it = decoded_.find(index); it != decoded_.end()) return it->second;
    const Value& entry = objects_[index];
    if (!entry.isDictionary()) {
        // An entry holding "$null" reads as nil in whatever slot it stands.
        if (entry.isString() && *entry.string() == "$null") return {};
        if (entry.isArray() || entry.isDate() || entry.isNilOrNull()) {
            failWithReason("an object entry of unexpected type");
            return {};
        }
        return entry;  // strings, numbers, data
    }
    // Only objects whose decoder is still running are listed here. A second reference to a
    // finished object is met by the cache above and is no cycle.
    if (inProgress_.count(index)) {
        failWithReason("the object graph refers back to an object being decoded");
        return {};
    }
    // The number of frames is the current nesting: with maxDepth 100, the hundredth level finds 99
    // frames and passes, the next finds 100 and fails. The counter also includes objects whose
    // decoding later failed, so contained failures still use up the limit.
    if (static_cast<int>(frames_.size()) >= limits_.maxDepth || ++decodedCount_ > limits_.maxObjects) {
        failWithReason("the object graph is nested too deeply or holds too many objects");
        return {};
    }
    auto classUID = propertyListUID(entry["$class"]);
    const Value* classEntry = classUID && *classUID < objects_.size() ? &objects_[*classUID] : nullptr;
    if (!classEntry || !(*classEntry)["$classname"].isString()) {
        failWithReason("an object without a valid class");
        return {};
    }
    const std::string className = *(*classEntry)["$classname"].string();
    // Only "$classname" is looked up, never the "$classes" chain, so a subclass needs its own
    // registration.
    const KeyedDecoder* decoder = classes_.decoderFor(className);
    if (!decoder) {
        failWithReason("the archive contains an object of class \"" + className + "\", which is not allowed");
        return {};
    }
    inProgress_.insert(index);
    // The decoder's key reads go to the last frame, so this one has to be in place before the
    // call.
    frames_.push_back({entry.dictionary(), className});
    // Left again on every way out, an exception of the decoder included.
    struct Leave {
        KeyedUnarchiver& coder;
        uint64_t index;
        ~Leave() {
            coder.frames_.pop_back();
            coder.inProgress_.erase(index);
        }
    };
    Value result;
    {
        Leave leave{*this, index};
        result = (*decoder)(*this);
    }
    // A result made after a failure is not cached, so a later contained attempt decodes the object
    // afresh.
    if (error_) return {};
    decoded_[index] = result;
    return result;
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const {
    return !frames_.empty() && frames_.back().object->count(key);
}

// A missing key answers nil without failing; containsValueForKey tells the two cases apart.
Value KeyedUnarchiver::decodeObjectForKey(const std::string& key) {
    if (frames_.empty() || error_) return {};
    auto it = frames_.back().object->find(key);
    if (it == frames_.back().object->end()) return {};
    if (it->second.isArray()) {
        // NS.keys and NS.objects hold arrays of references.
        Array out;
        for (const auto& r : *it->second.array()) {
            out.push_back(decodeReference(r));
            if (error_) return {};
            // Nil members become null, which keeps the array's length and positions.
            if (out.back().isNil()) out.back() = Value::null();
        }
        return Value(std::move(out));
    }
    return decodeReference(it->second);
}

template <typename Decode>
Value KeyedUnarchiver::containingFailure(Decode&& decode, std::string* reason) {
    // A failure from before this call belongs to an outer value, so it is left in place and not
    // reported here.
    if (error_) return {};
    size_t depth = frames_.size();
    Value value;
    try {
        value = decode();
    } catch (const std::exception& e) {
        // If the decoder had already recorded a failure before throwing, that earlier reason is
        // the one kept.
        failWithReason(std::string("an exception was raised: ") + e.what());
    }
    if (!error_) return value;
    if (reason) *reason = error_->text();
    // Every frame of the failed value has been left already (decodeIndex leaves its own); nothing of it is cached.
    frames_.resize(depth);
    // Cleared only after the reason has been copied out; until then further object reads would
    // answer nil.
    error_.reset();
    return {};
}

Value KeyedUnarchiver::decodeObjectForKeyContainingFailure(const std::string& key, std::string* reason) {
    return containingFailure([&] { return decodeObjectForKey(key); }, reason);
}

// Walks the raw table and neither reads nor sets error_. Each key is looked up in the current
// dictionary, and one reference is followed per step. An empty path, a missing key or an index
// past the table answers nil.
Value KeyedUnarchiver::rawScalarForKeyPath(const std::vector<std::string>& keys) const {
    if (frames_.empty()) return {};
    const Dictionary* object = frames_.back().object;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = object->find(keys[i]);
        if (it == object->end()) return {};
        const Value* value = &it->second;
        if (auto uid = propertyListUID(*value)) value = *uid < objects_.size() ? &objects_[*uid] : nullptr;
        if (!value) return {};
        if (i + 1 == keys.size()) {
            // Only the last key may lead to a scalar, and "$null" counts as nil here too.
            return (value->isString() && *value->string() != "$null") || value->isNumber() ? *value : Value();
        }
        // Before the last key the path must go on through a dictionary.
        if (!value->isDictionary()) return {};
        object = value->dictionary();
    }
    return {};
}

// Reads a number stored inline and follows no reference. A missing key or another type gives false
// without recording a failure.
bool KeyedUnarchiver::decodeBoolForKey(const std::string& key) {
    if (frames_.empty()) return false;
    auto it = frames_.back().object->find(key);
    return it != frames_.back().object->end() && it->second.isNumber() && it->second.boolValue();
}

// As with booleans, an absent or non-numeric value reads as 0, so a decoder that must tell it from
// a stored 0 asks containsValueForKey first.
int64_t KeyedUnarchiver::decodeIntegerForKey(const std::string& key) {
    if (frames_.empty()) return 0;
    auto it = frames_.back().object->find(key);
    return it != frames_.back().object->end() && it->second.isNumber() ? it->second.int64Value() : 0;
}

// Follows the same rule as decodeIntegerForKey, with 0 as the fallback.
double KeyedUnarchiver::decodeDoubleForKey(const std::string& key) {
    if (frames_.empty()) return 0;
    auto it = frames_.back().object->find(key);
    return it != frames_.back().object->end() && it->second.isNumber() ? it->second.doubleValue() : 0;
}

}  // namespace plat
