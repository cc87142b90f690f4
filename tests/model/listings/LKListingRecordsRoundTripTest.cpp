// Every record class of the listing model, through save, close, reopen and load by name.
#include <gtest/gtest.h>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "tests/support/StoreFixture.h"

namespace {

/// A value of the property's kind that differs from every default, or nil for kinds set elsewhere.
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
            return plat::Value(plat::Data{1, 2, static_cast<uint8_t>(seed)});
        case sdb::ValueKind::Date:
            return plat::Value(plat::Date(1000.5 + seed));
        case sdb::ValueKind::Array:
            return plat::Value(plat::Array{"one", "two"});
        default:
            return {};
    }
}

TEST(LKListingRecordsRoundTripTest, EveryClassKeepsEveryStoredValue) {
    lk::registerListingClasses();
    lktest::StoreFixture store;
    std::map<std::string, std::map<std::string, plat::Value>> expected;  // storage key -> property -> value
    std::vector<std::shared_ptr<SDBObject>> keepAlive;
    int seed = 0;
    for (const auto& listingClass : lk::listingClasses()) {
        const auto* info = listingClass.info;
        SCOPED_TRACE(info->name());
        ASSERT_EQ(sdb::ClassRegistry::shared().classInfoNamed(info->name()), info) << "not registered";
        auto record = listingClass.create(store.context());
        ASSERT_TRUE(record);
        auto& values = expected[record->storageKey()];
        for (const auto* property : info->persistedPropertiesSorted()) {
            if (property->info->isReadOnly() || property->name == "uuid") continue;
            auto value = sampleValue(*property, ++seed);
            if (property->info->kind == sdb::ValueKind::Reference) {
                // References point to a money amount that stands for a value.
                auto amount = LKAmount::create(store.context(), 4.5f, "EUR");
                keepAlive.push_back(amount);
                value = plat::Value(amount);
            }
            if (value.isNil()) continue;
            if (!record->setValueForKey(value, property->name)) continue;  // properties that ignore what is set
            values[property->name] = record->valueForKey(property->name);
        }
        record->incrementPersistentReferenceCount();  // as its container would
        ASSERT_TRUE(store.context()->saveObjectRecursively(*record));
        keepAlive.push_back(record);
    }
    keepAlive.clear();
    auto context = store.reopen();
    for (const auto& [key, values] : expected) {
        SCOPED_TRACE(key);
        auto loaded = context->objectForStorageKey(key);
        ASSERT_TRUE(loaded);
        for (const auto& [name, value] : values) {
            SCOPED_TRACE(name);
            auto back = loaded->valueForKey(name);
            if (auto amount = value.objectAs<sdb::Referable>()) {
                auto referenced = back.template objectAs<sdb::Referable>();
                ASSERT_TRUE(referenced);
                EXPECT_EQ(referenced->storageKey(), amount->storageKey());
            } else {
                EXPECT_EQ(back, value);
            }
        }
    }
}

}  // namespace
