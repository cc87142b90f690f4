// Message encoding, decoding and validation.
#include "platform/ipc/Message.h"

#include <mutex>

#include "platform/PropertyList.h"

namespace ipc {

namespace {

// A nil argument between others: property lists have no nil.
constexpr const char* kNilKey = "$nil";
// This key is reserved: validateArguments() takes any argument dictionary that contains it for a
// typed value, whatever else the dictionary holds.
constexpr const char* kClassKey = "$class";

struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, ClassDecoder> decoders;
};

// Builds the error only from a non-empty domain string and an integer code; a code such as 1.5 is
// refused. The description may be missing and is then empty, but one of another type makes the
// whole error invalid. Other keys are ignored.
plat::ObjectPtr decodeError(const plat::Dictionary& d) {
    auto get = [&](const char* key) -> const plat::Value* {
        auto it = d.find(key);
        return it == d.end() ? nullptr : &it->second;
    };
    const plat::Value* domain = get("domain");
    const plat::Value* code = get("code");
    const plat::Value* text = get("description");
    if (!domain || !domain->isString() || domain->string()->empty()) return nullptr;
    if (!code || !code->isNumber() || code->number()->isFloatingPoint()) return nullptr;
    if (text && !text->isString()) return nullptr;
    return std::make_shared<ErrorValue>(
        QFError(*domain->string(), code->number()->int64Value(), text ? *text->string() : std::string()));
}

// The registry is made on first use and never destroyed, so threads still running at process exit
// can use it. "NSError" is added inside the initializer, before any caller can look up a class.
ClassRegistry& registry() {
    static ClassRegistry* r = [] {
        auto* reg = new ClassRegistry;
        reg->decoders["NSError"] = decodeError;
        return reg;
    }();
    return *r;
}

// Answers a copy, so the decoder runs without the lock held and may itself call registerClass().
// An unknown name gives an empty function, which the caller must test.
ClassDecoder decoderFor(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.decoders.find(name);
    return it == r.decoders.end() ? ClassDecoder() : it->second;
}

// Codable objects are tried before the general object test, because they are objects too and would
// otherwise be refused. Only the argument itself is looked at: an object inside an array or
// dictionary is not converted here and is left to the property list encoder.
std::optional<plat::Value> encodeArgument(const plat::Value& v, QFError* error) {
    if (v.isNil()) return plat::Value(plat::Dictionary{{kNilKey, true}});
    if (auto codable = v.objectAs<Codable>()) {
        plat::Dictionary d = codable->encodeForConnection();
        // The tag is set after the object's own fields, so it replaces any entry the object stored
        // under the same key.
        d[kClassKey] = codable->className();
        return plat::Value(std::move(d));
    }
    if (v.isObject()) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4866, "Argument of class " + (*v.object())->className() +
                                                                  " cannot be sent"));
        return std::nullopt;
    }
    return v;
}

// These words are the wire form and must match the ones decodeMessage() compares with.
const char* kindName(MessageKind k) {
    switch (k) {
        case MessageKind::Call: return "call";
        case MessageKind::Reply: return "reply";
        case MessageKind::Callback: return "callback";
    }
    return "call";
}

// Answers the one schema bit for a plain value, to be tested against ArgSpec::kinds. Booleans are
// numbers in a property list but get their own bit, so a position that allows only Number (4)
// refuses true (2). A type without a bit gives 0, which no schema can allow.
unsigned kindOf(const plat::Value& v) {
    switch (v.type()) {
        case plat::ValueType::Nil: return ArgSpec::Nil;
        case plat::ValueType::Number: return v.number()->isBool() ? ArgSpec::Bool : ArgSpec::Number;
        case plat::ValueType::String: return ArgSpec::String;
        case plat::ValueType::Data: return ArgSpec::Data;
        case plat::ValueType::Array: return ArgSpec::Array;
        case plat::ValueType::Dictionary: return ArgSpec::Dictionary;
        default: return 0;
    }
}

}  // namespace

void registerClass(const std::string& className, ClassDecoder decoder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.decoders[className] = std::move(decoder);
}

// The keys are those decodeError() reads on the other side and must change together with it.
plat::Dictionary ErrorValue::encodeForConnection() const {
    return {{"domain", error_.domain},
            {"code", plat::Value(plat::Number::fromInt64(error_.code))},
            {"description", error_.localizedDescription()}};
}

// Because an unset error travels as nil, a schema position for an optional error needs the Nil
// kind besides Typed with class "NSError".
plat::Value errorArgument(const QFError& error) {
    if (!error.isSet()) return {};
    return plat::Value(std::make_shared<ErrorValue>(error));
}

// Works on arguments that went through validateArguments(). Straight from decodeMessage() an error
// is still a tagged dictionary and would read as no error.
QFError errorFromArgument(const plat::Value& value) {
    if (auto e = value.objectAs<ErrorValue>()) return e->error();
    return {};
}

// The pointer leads into the interface's own map, so it is valid only as long as the interface
// lives.
const MethodSchema* Interface::method(const std::string& selector) const {
    auto it = methods_.find(selector);
    return it == methods_.end() ? nullptr : &it->second;
}

// Either every argument can be encoded or nothing is: the first one that cannot be sent ends the
// call with its error.
std::optional<plat::Data> encodeMessage(const Message& message, QFError* error) {
    plat::Array args;
    args.reserve(message.args.size());
    for (const auto& a : message.args) {
        auto e = encodeArgument(a, error);
        if (!e) return std::nullopt;
        args.push_back(std::move(*e));
    }
    plat::Dictionary d{{"kind", kindName(message.kind)},
                       {"seq", plat::Value(plat::Number::fromUInt64(message.seq))},
                       {"args", std::move(args)}};
    // An empty selector is left out; decodeMessage() reads a missing one as empty and accepts that
    // only for replies.
    if (!message.selector.empty()) d["selector"] = message.selector;
    return plat::dataFromPropertyList(plat::Value(std::move(d)), plat::PropertyListFormat::Binary, error);
}

std::optional<plat::Data> encodeFrame(const Message& message, QFError* error) {
    auto body = encodeMessage(message, error);
    if (!body) return std::nullopt;
    // The same limits the header states for frames are applied before sending, so the length also
    // fits the 32-bit prefix.
    if (body->empty() || body->size() > kMaxFrameBytes) {
        QFSetError(error, QFError("NSCocoaErrorDomain", 4866, "Message too large to send"));
        return std::nullopt;
    }
    uint32_t n = static_cast<uint32_t>(body->size());
    // The highest byte goes first: a body of 300 bytes (0x012C) gets the prefix 00 00 01 2C.
    plat::Data frame{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n)};
    frame.insert(frame.end(), body->begin(), body->end());
    return frame;
}

// Checks only the outer form of the message. Whether the selector exists and its arguments are
// allowed is not decided here, since that needs the schema.
std::optional<Message> decodeMessage(const plat::Data& body, std::string* reason) {
    auto fail = [&](std::string text) -> std::optional<Message> {
        if (reason) *reason = std::move(text);
        return std::nullopt;
    };
    QFError parseError;
    auto plist = plat::propertyListFromData(body, &parseError);
    if (!plist) return fail("not a property list");
    const plat::Dictionary* d = plist->dictionary();
    if (!d) return fail("message is not a dictionary");
    const plat::Value& kind = (*plist)["kind"];
    const plat::Value& seq = (*plist)["seq"];
    const plat::Value& selector = (*plist)["selector"];
    const plat::Value& args = (*plist)["args"];
    Message m;
    if (kind.stringValue() == "call")
        m.kind = MessageKind::Call;
    else if (kind.stringValue() == "reply")
        m.kind = MessageKind::Reply;
    else if (kind.stringValue() == "callback")
        m.kind = MessageKind::Callback;
    else
        return fail("unknown message kind");
    // Booleans are excluded by name because they count as numbers too. The sign is tested only for
    // signed values, so the upper half of the unsigned 64-bit range is accepted.
    if (!seq.isNumber() || seq.number()->isFloatingPoint() || seq.number()->isBool() ||
        (!seq.number()->isUnsigned() && seq.number()->int64Value() < 0))
        return fail("bad sequence number");
    m.seq = seq.number()->uint64Value();
    if (!selector.isNil() && !selector.isString()) return fail("bad selector");
    m.selector = selector.stringValue();
    if (m.kind != MessageKind::Reply && m.selector.empty()) return fail("missing selector");
    if (!args.isNil()) {
        if (!args.isArray()) return fail("arguments are not an array");
        for (const auto& a : *args.array()) {
            const plat::Dictionary* ad = a.dictionary();
            // Only a dictionary whose single key is the nil marker becomes nil, whatever its
            // value; with a second key it stays an ordinary dictionary. Markers deeper inside an
            // argument are left as they are.
            if (ad && ad->size() == 1 && ad->count(kNilKey))
                m.args.emplace_back();
            else
                m.args.push_back(a);
        }
    }
    return m;
}

// On success the result has exactly one entry per schema position, so a handler may index up to
// the schema's size without checking the count. With three positions and one argument sent,
// entries two and three are nil. The first refused argument ends the check, and no partial list is
// answered.
std::optional<plat::Array> validateArguments(const plat::Array& args, const std::vector<ArgSpec>& schema,
                                             std::string* reason) {
    auto fail = [&](std::string text) -> std::optional<plat::Array> {
        if (reason) *reason = std::move(text);
        return std::nullopt;
    };
    if (args.size() > schema.size()) return fail("too many arguments");
    plat::Array out;
    out.reserve(schema.size());
    for (size_t i = 0; i < schema.size(); ++i) {
        const ArgSpec& spec = schema[i];
        // A missing argument takes the same path as an explicit nil, so it is refused unless its
        // position allows Nil.
        const plat::Value& a = i < args.size() ? args[i] : plat::Value::nil();
        std::string where = "argument " + std::to_string(i + 1);
        const plat::Dictionary* d = a.dictionary();
        const plat::Value* cls = nullptr;
        if (d) {
            auto it = d->find(kClassKey);
            if (it != d->end()) cls = &it->second;
        }
        if (cls) {
            // A typed value: decoded only for the classes this position allows.
            if (!(spec.kinds & ArgSpec::Typed)) return fail(where + ": typed value not allowed");
            const std::string* name = cls->string();
            if (!name) return fail(where + ": bad class name");
            bool allowed = false;
            // The name must be listed for this position; being registered is not enough. The
            // decoder is looked up only after that, so a peer cannot reach the decoder of a class
            // the schema does not name.
            for (const auto& c : spec.classes) allowed = allowed || c == *name;
            if (!allowed) return fail(where + ": class " + *name + " not allowed");
            ClassDecoder decoder = decoderFor(*name);
            if (!decoder) return fail(where + ": class " + *name + " unknown");
            plat::Dictionary fields = *d;
            // The tag is removed so that the decoder sees the same form encodeForConnection()
            // produced.
            fields.erase(kClassKey);
            plat::ObjectPtr object = decoder(fields);
            if (!object) return fail(where + ": invalid " + *name);
            out.emplace_back(std::move(object));
            // Typed values skip the kind test and spec.check below; their content is checked by
            // the decoder alone.
            continue;
        }
        unsigned k = kindOf(a);
        if (!(spec.kinds & k)) return fail(where + ": type not allowed");
        // The content check is not called for nil, so it can rely on a value of one of the allowed
        // kinds.
        if (!a.isNil() && spec.check && !spec.check(a)) return fail(where + ": content not allowed");
        out.push_back(a);
    }
    return out;
}

}  // namespace ipc
