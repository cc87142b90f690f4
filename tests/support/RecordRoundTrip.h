// Registry-wide round trip: one record of each class with every stored value set, through save, close, reopen and
// load by name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "platform/Value.h"
#include "tests/support/StoreFixture.h"

namespace lktest {

using RecordFactory = std::function<std::shared_ptr<SDBObject>(const std::shared_ptr<SDBContext>&)>;

/// One record class and a maker of new records of it.
struct RoundTripClass {
    const sdb::ClassInfo* info;
    RecordFactory create;
};

struct RoundTripOptions {
    /// Records offered to each reference property, made afresh for each property and tried in order; the first the
    /// property keeps is its value.
    std::vector<RecordFactory> referenceCandidates;
    /// The value of a property of object kind (an archived object); nil leaves the property alone.
    std::function<plat::Value(const sdb::ClassProperty&)> objectValue;
};

/// A value of the property's kind that differs from every default (the seed tells properties apart); nil for
/// references and objects, which the options supply.
plat::Value sampleValue(const sdb::ClassProperty& property, int seed);

/// Makes one record of each class in the store with every writable stored property set (a property that ignores
/// what is set is expected to answer after the reopen what it answered before), keeps every record and referenced
/// record counted, saves, reopens the store and loads each record by its storage key. Answers one line per fault: a
/// class the registry does not know by its name, a record that cannot be made or saved, stored bytes other than
/// flexbuffers::Builder's, a reference property that keeps none of the candidates, a record missing after the
/// reopen, a value that came back different (references compare by storage key, objects by equality). Empty when
/// everything came back.
std::vector<std::string> roundTripEveryClass(StoreFixture& store, const std::vector<RoundTripClass>& classes,
                                             const RoundTripOptions& options);

}  // namespace lktest
