// The allow-list of old archive classes.
#include "LK6_Sources/LKLegacyArchiveClasses.h"

#include "LK6_Sources/LKRule.h"
#include "platform/KeyedArchiver.h"
#include "platform/SystemLog.h"

namespace lk6 {

namespace {
plat::KeyedClassRegistry& registry() {
    static plat::KeyedClassRegistry r = [] {
        auto classes = plat::KeyedClassRegistry::foundationClasses();
        LKRule::registerArchiveClasses(classes);
        return classes;
    }();
    return r;
}
}  // namespace

const plat::KeyedClassRegistry& legacyArchiveClasses() { return registry(); }

void registerLegacyArchiveClass(const std::string& className, plat::KeyedDecoder decoder) {
    registry().registerClass(className, std::move(decoder));
}

plat::cd::ValueTransformer legacyValueTransformer() {
    plat::cd::ValueTransformer t;
    t.decode = [](const plat::Data& bytes, const plat::cd::AttributeDescription& attribute) -> plat::Value {
        QFError error;
        auto value = plat::KeyedUnarchiver::unarchivedRootObject(bytes, legacyArchiveClasses(), &error);
        if (!value) {
            plat::logf("Old store: the archived value of %@.%@ cannot be read: %@", attribute.entity->name,
                       attribute.name, error);
            return {};
        }
        return *value;
    };
    t.encode = [](const plat::Value& value, const plat::cd::AttributeDescription&) -> std::optional<plat::Data> {
        return plat::KeyedArchiver::archivedDataWithRootObject(value);
    };
    return t;
}

}  // namespace lk6
