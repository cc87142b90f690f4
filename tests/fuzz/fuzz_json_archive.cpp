// JSON keyed archives from arbitrary text, with one registered class that reads every kind of entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "QFKit/QFJSONUnarchiver.h"

namespace {
// Hands the fuzz input to the JSON unarchiver as a whole document. Probe supplies the decoder for
// archived objects that name its class; it asks for one entry of each kind and drops the results,
// since only the decoding itself is exercised.
class Probe : public plat::Object {
public:
    std::string className() const override { return "Probe"; }
    static plat::ObjectPtr initWithCoder(QFJSONUnarchiver& coder) {
        auto probe = std::make_shared<Probe>();
        coder.decodeObjectForKey("object");
        coder.decodeBoolForKey("flag");
        coder.decodeIntForKey("int");
        coder.decodeInt32ForKey("int32");
        coder.decodeInt64ForKey("int64");
        coder.decodeFloatForKey("float");
        coder.decodeDoubleForKey("double");
        return probe;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression makes the registration part of a static's initializer, so it runs once
    // per process and before the first unarchive.
    static const bool registered = (QFJSONUnarchiver::registerClass("Probe", Probe::initWithCoder), true);
    (void)registered;
    QFJSONUnarchiver::unarchiveObjectWithData(std::optional<plat::Data>(plat::Data(data, data + size)));
    return 0;
}
