// The "#archive" value format: writing and bounded, allow-listed reading.
#include "QFLevelDB/Sources/ArchiveCoder.h"

#include <flatbuffers/flexbuffers.h>

#include <map>
#include <mutex>

#include "platform/Format.h"

namespace sdb {
namespace {

// Converts values to FlexBuffers bytes and back. Strings, blobs and arrays map directly; other
// kinds become maps whose "#" key tells the reader what to rebuild. Writing raises on unsupported
// values, while reading reports failure through an error and a nil value. Objects are written as a
// class name plus a state value, and are read back through a decoder that registerClass must have
// installed first. Both directions recurse with a depth count starting at 0, so level 64 is
// accepted and level 65 refused.
constexpr int kMaxDepth = 64;

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, ArchiveCoder::Decoder>& decoders() {
    static std::map<std::string, ArchiveCoder::Decoder> d;
    return d;
}

void writeNode(flexbuffers::Builder& b, const plat::Value& v, int depth) {
    if (depth > kMaxDepth) qf::raiseInconsistency("archive nesting too deep");
    switch (v.type()) {
        case plat::ValueType::String: b.String(*v.string()); return;
        case plat::ValueType::Data: b.Blob(v.data()->data(), v.data()->size()); return;
        case plat::ValueType::Number: {
            const plat::Number& n = *v.number();
            const size_t m = b.StartMap();
            // The type code travels with the number because FlexBuffers keeps just integer or
            // float and picks its own width. The value 7 becomes {"#n": code, "v": 7}.
            b.String("#n", std::string(1, n.typeCode()));
            if (n.isFloatingPoint()) b.Double("v", n.doubleValue());
            else b.Int("v", n.int64Value());
            b.EndMap(m);
            return;
        }
        case plat::ValueType::Date: {
            const size_t m = b.StartMap();
            b.Double("#d", v.date()->timeIntervalSinceReferenceDate());
            b.EndMap(m);
            return;
        }
        case plat::ValueType::Null: {
            const size_t m = b.StartMap();
            // Null gets a tagged map of its own; Nil has no form in the archive and raises below.
            b.Int("#null", 1);
            b.EndMap(m);
            return;
        }
        case plat::ValueType::Array: {
            const size_t s = b.StartVector();
            for (const plat::Value& e : *v.array()) writeNode(b, e, depth + 1);
            // Untyped and not fixed-length, which is the form IsUntypedVector accepts in readNode.
            b.EndVector(s, false, false);
            return;
        }
        case plat::ValueType::Dictionary: {
            const size_t m = b.StartMap();
            // The entries sit one map deeper so that their keys cannot be taken for tags: {"#n":
            // "x"} is written as {"#m": {"#n": "x"}}, and the reader finds "#m" in the outer map
            // and treats "#n" as plain data.
            const size_t inner = b.StartMap("#m");
            for (const auto& [k, e] : *v.dictionary()) {
                b.Key(k);
                writeNode(b, e, depth + 1);
            }
            b.EndMap(inner);
            b.EndMap(m);
            return;
        }
        case plat::ValueType::Object: {
            auto archivable = std::dynamic_pointer_cast<Archivable>(*v.object());
            if (!archivable) qf::raiseInconsistency(plat::format("unsupported class %@", (*v.object())->className()));
            const size_t m = b.StartMap();
            b.String("#o", archivable->archiveClassName());
            b.Key("v");
            // archiveValue may itself hold archivable objects, which are written by the same
            // recursion.
            writeNode(b, archivable->archiveValue(), depth + 1);
            b.EndMap(m);
            return;
        }
        case plat::ValueType::Nil: qf::raiseInconsistency("unsupported class nil");
    }
}

bool readNode(flexbuffers::Reference r, int depth, plat::Value* out, QFError* error) {
    auto fail = [&](const std::string& why) {
        QFSetError(error, QFError("SDBArchive", 1, why));
        return false;
    };
    if (depth > kMaxDepth) return fail("archive nesting too deep");
    if (r.IsString()) {
        *out = plat::Value(r.AsString().str());
        return true;
    }
    if (r.IsBlob()) {
        auto blob = r.AsBlob();
        *out = plat::Value(plat::Data(blob.data(), blob.data() + blob.size()));
        return true;
    }
    if (r.IsUntypedVector()) {
        plat::Array array;
        auto vec = r.AsVector();
        for (size_t i = 0; i < vec.size(); ++i) {
            plat::Value e;
            // The inner call has already set the error, and *out is left untouched on this path.
            if (!readNode(vec[i], depth + 1, &e, error)) return false;
            array.push_back(std::move(e));
        }
        *out = plat::Value(std::move(array));
        return true;
    }
    if (!r.IsMap()) return fail("unexpected value in archive");
    auto map = r.AsMap();
    // Looking up a missing key gives a null reference, so the type test fails and the next tag is
    // tried.
    if (auto n = map["#n"]; n.IsString()) {
        const std::string code = n.AsString().str();
        auto v = map["v"];
        // The length test guards code[0]; a missing "v" is neither integer nor float and fails
        // here as well.
        if (code.size() != 1 || !(v.IsInt() || v.IsFloat())) return fail("bad number in archive");
        *out = v.IsFloat() ? plat::Value(plat::Number::withTypeCode(code[0], v.AsDouble()))
                           : plat::Value(plat::Number::withTypeCode(code[0], v.AsInt64()));
        return true;
    }
    if (auto d = map["#d"]; d.IsFloat()) {
        *out = plat::Value(plat::Date(d.AsDouble()));
        return true;
    }
    if (map["#null"].IsInt()) {
        *out = plat::Value::null();
        return true;
    }
    if (auto m = map["#m"]; m.IsMap()) {
        plat::Dictionary dictionary;
        auto inner = m.AsMap();
        auto keys = inner.Keys();
        auto values = inner.Values();
        // FlexBuffers stores keys and values in parallel, so index i pairs them without a lookup
        // per key.
        for (size_t i = 0; i < keys.size(); ++i) {
            plat::Value e;
            if (!readNode(values[i], depth + 1, &e, error)) return false;
            dictionary.emplace(keys[i].AsKey(), std::move(e));
        }
        *out = plat::Value(std::move(dictionary));
        return true;
    }
    if (auto o = map["#o"]; o.IsString()) {
        const std::string name = o.AsString().str();
        ArchiveCoder::Decoder decoder;
        {
            std::lock_guard lock(registryMutex());
            auto it = decoders().find(name);
            // The name is checked before the state is read, so nothing is decoded for an
            // unregistered class.
            if (it == decoders().end()) return fail("class " + name + " is not allowed in archives");
            // Copied so that the lock can be released before nested objects are read: they take
            // the same non-recursive mutex.
            decoder = it->second;
        }
        plat::Value state;
        if (!readNode(map["v"], depth + 1, &state, error)) return false;
        plat::ObjectPtr object = decoder(state);
        if (!object) return fail("archived " + name + " does not decode");
        *out = plat::Value(std::move(object));
        return true;
    }
    return fail("unexpected map in archive");
}

}  // namespace

void ArchiveCoder::registerClass(const std::string& className, Decoder decoder) {
    std::lock_guard lock(registryMutex());
    // A second registration under the same name replaces the first.
    decoders()[className] = std::move(decoder);
}

bool ArchiveCoder::canArchive(const plat::Value& value) {
    // The root must be Null or an Archivable object. Strings, numbers and collections are accepted
    // further down, as part of an object's state.
    if (value.isNull()) return true;
    const plat::ObjectPtr* o = value.object();
    return o && std::dynamic_pointer_cast<Archivable>(*o) != nullptr;
}

plat::Data ArchiveCoder::archivedData(const plat::Value& root) {
    if (!canArchive(root)) qf::raiseInconsistency("unsupported class for an archive");
    // Shared keys store repeated tags and field names once.
    flexbuffers::Builder b(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
    writeNode(b, root, 0);
    b.Finish();
    return b.GetBuffer();
}

plat::Value ArchiveCoder::unarchive(const plat::Data& data, QFError* error) {
    // Must come before GetRoot, since the reader follows offsets found in the bytes without
    // checking them against the buffer.
    if (data.empty() || !flexbuffers::VerifyBuffer(data.data(), data.size())) {
        QFSetError(error, QFError("SDBArchive", 1, "archive bytes do not verify"));
        return {};
    }
    plat::Value out;
    // Nil means failure; an archived Null comes back as a Null value, so the two can be told
    // apart.
    if (!readNode(flexbuffers::GetRoot(data.data(), data.size()), 0, &out, error)) return {};
    return out;
}

}  // namespace sdb
