// Registry-wide round trip of record classes.
#include "tests/support/RecordRoundTrip.h"

#include <map>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "tests/support/BuilderRecordBytes.h"

namespace lktest {

// Numbers, strings, dates and data vary with the seed: seed 3 gives 4.5 for 'f', 5.25 for 'd' and
// 14 for other number codes. Booleans and arrays ignore it, so two such properties get equal
// values.
plat::Value sampleValue(const sdb::ClassProperty& property, int seed) {
    const auto& info = *property.info;
    switch (info.kind) {
        case sdb::ValueKind::Number:
            switch (info.typeCode) {
                case 'B':
                    return plat::Value(plat::Number::fromBool(true));
                case 'f':
                    return plat::Value(plat::Number::fromFloat(1.5f + static_cast<float>(seed)));
                case 'd':
                    return plat::Value(plat::Number::fromDouble(2.25 + seed));
                default:
                    return plat::Value(plat::Number::withTypeCode(info.typeCode, static_cast<int64_t>(11 + seed)));
            }
        case sdb::ValueKind::String:
            return plat::Value(std::string(info.name) + "-" + std::to_string(seed));
        case sdb::ValueKind::Data:
            // The seed is cut to one byte, so seeds 256 apart give the same data.
            return plat::Value(plat::Data{1, 2, static_cast<uint8_t>(seed)});
        case sdb::ValueKind::Date:
            return plat::Value(plat::Date(1000.5 + seed));
        case sdb::ValueKind::Array:
            return plat::Value(plat::Array{"one", "two"});
        default:
            // Nil tells the caller to leave the property alone.
            return {};
    }
}

namespace {

/// Sets the first candidate the property keeps; nil when it keeps none.
plat::Value setReference(SDBObject& record, const sdb::ClassProperty& property, const RoundTripOptions& options,
                         const std::shared_ptr<SDBContext>& context,
                         std::vector<std::shared_ptr<SDBObject>>& keepAlive) {
    // The order of the candidates matters, because the search stops at the first one kept.
    for (const auto& make : options.referenceCandidates) {
        auto candidate = make(context);
        if (!candidate) continue;
        record.setValueForKey(plat::Value(std::static_pointer_cast<plat::Object>(candidate)), property.name);
        // Reading back decides whether the candidate was accepted; the setter's own answer is not
        // consulted. The value returned is what the property holds, not what was offered.
        plat::Value kept = record.valueForKey(property.name);
        if (!kept.isNil()) {
            // The caller's list owns the kept candidate, so it lives until its count has been
            // raised.
            keepAlive.push_back(std::move(candidate));
            return kept;
        }
    }
    return {};
}

// References are tested before other objects, because a reopened store may answer with another
// instance of the same record, and the storage key is what identifies it. An expected nil or plain
// value falls through to the plain comparison.
bool sameValue(const plat::Value& expected, const plat::Value& back) {
    if (auto referenced = expected.objectAs<sdb::Referable>()) {
        auto backReferenced = back.objectAs<sdb::Referable>();
        return backReferenced && backReferenced->storageKey() == referenced->storageKey();
    }
    if (auto object = expected.objectAs<plat::Object>()) {
        auto backObject = back.objectAs<plat::Object>();
        return backObject && object->isEqualTo(*backObject);
    }
    return back == expected;
}

}  // namespace

std::vector<std::string> roundTripEveryClass(StoreFixture& store, const std::vector<RoundTripClass>& classes,
                                             const RoundTripOptions& options) {
    std::vector<std::string> faults;
    std::map<std::string, std::map<std::string, plat::Value>> expected;  // storage key -> property -> value
    std::vector<std::shared_ptr<SDBObject>> keepAlive;
    int seed = 0;
    for (const auto& recordClass : classes) {
        const auto& info = *recordClass.info;
        // Compares addresses, so a different class info registered under the same name is a fault
        // too. The class is still tested after this fault.
        if (sdb::ClassRegistry::shared().classInfoNamed(info.name()) != &info) {
            faults.push_back(info.name() + ": not registered under its name");
        }
        auto record = recordClass.create(store.context());
        if (!record) {
            faults.push_back(info.name() + ": cannot be made");
            continue;
        }
        // The entry is made even if no property gets a value, so the record is still looked for
        // after the reopen. The reference stays valid while later classes add entries, as std::map
        // does not move its nodes.
        auto& values = expected[record->storageKey()];
        for (const auto* property : info.persistedPropertiesSorted()) {
            // The uuid is part of the storage key under which the expected values are already
            // filed, so it must not change here.
            if (property->info->isReadOnly() || property->name == "uuid") continue;
            if (property->info->kind == sdb::ValueKind::Reference) {
                auto kept = setReference(*record, *property, options, store.context(), keepAlive);
                if (kept.isNil()) faults.push_back(info.name() + "." + property->name + ": keeps no candidate");
                // A nil result is filed as well: the property is then expected to be nil after the
                // reopen.
                values[property->name] = std::move(kept);
                continue;
            }
            // The seed rises only when a sample is taken, and runs on across classes. Without an
            // objectValue function, object properties reach sampleValue too and get nil.
            auto value = property->info->kind == sdb::ValueKind::Object && options.objectValue
                             ? options.objectValue(*property)
                             : sampleValue(*property, ++seed);
            if (value.isNil()) continue;
            if (!record->setValueForKey(value, property->name)) continue;  // properties that ignore what is set
            // Keeps what the record answers, not what was set, so a setter that converts its input
            // is not a fault.
            values[property->name] = record->valueForKey(property->name);
        }
        // Compared before the save, while the record still holds the values just set.
        if (SDBFlexBuffersEncoder::flexBuffersDataForObject(*record) != builderRecordBytes(*record)) {
            faults.push_back(info.name() + ": stored bytes differ from flexbuffers::Builder's");
        }
        // A failed save does not end the run; the record will normally show up again as missing
        // below.
        if (!store.context()->saveObjectRecursively(*record)) faults.push_back(info.name() + ": not saved");
        keepAlive.push_back(std::move(record));
    }
    // Counted as a container would count them, so nothing goes when released.
    for (auto& kept : keepAlive) kept->incrementPersistentReferenceCount();
    keepAlive.clear();

    auto context = store.reopen();
    // Goes through the records in storage key order, so these faults need not follow the order of
    // the classes.
    for (const auto& [key, values] : expected) {
        auto loaded = context->objectForStorageKey(key);
        if (!loaded) {
            faults.push_back(key + ": missing after the reopen");
            continue;
        }
        for (const auto& [name, value] : values) {
            auto back = loaded->valueForKey(name);
            if (!sameValue(value, back)) {
                faults.push_back(key + " " + name + ": stored " + value.description() + ", loaded " +
                                 back.description());
            }
        }
    }
    return faults;
}

}  // namespace lktest
