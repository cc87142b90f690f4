// Every record class of the organisation model, through save, close, reopen and load by name.
#include <gtest/gtest.h>

#include <map>

#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKAddress.h"
#include "model/organisation/LKEbayOrderShippingDetails.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/StoredColor.h"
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
        case sdb::ValueKind::Object:
            return plat::Value(std::static_pointer_cast<plat::Object>(
                lk::StoredColor::wrap(NSColor::colorWithDeviceRed(0.25, 0.5, 0.75, 1))));
        default:
            return {};
    }
}

class LKOrganisationClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
    }
};

TEST_F(LKOrganisationClassesTest, EveryClassIsRegisteredAndEveryIndexedNameHasAGetter) {
    for (const auto& organisationClass : lk::organisationClasses()) {
        const auto* info = organisationClass.info;
        SCOPED_TRACE(info->name());
        EXPECT_EQ(sdb::ClassRegistry::shared().classInfoNamed(info->name()), info);
        for (const auto& name : info->propertyNamesToIndex()) {
            const auto* property = info->property(name);
            ASSERT_TRUE(property) << name;
            EXPECT_TRUE(property->info->getter) << name;
        }
    }
}

TEST_F(LKOrganisationClassesTest, EveryClassKeepsEveryStoredValue) {
    lktest::StoreFixture store;
    std::map<std::string, std::map<std::string, plat::Value>> expected;  // storage key -> property -> value
    std::vector<std::shared_ptr<SDBObject>> keepAlive;
    // A referenced record of each class a reference property may hold; a Ref of another class ignores it.
    auto referenceCandidates = [&]() {
        std::vector<std::shared_ptr<SDBObject>> candidates{LKAmount::create(store.context(), 4.5f, "EUR")};
        auto address = LKAddress::create(store.context());
        address->setCity("Bern");
        candidates.push_back(address);
        candidates.push_back(LKEbayOrderShippingDetails::create(store.context()));
        for (auto& c : candidates) keepAlive.push_back(c);
        return candidates;
    };
    int seed = 0;
    for (const auto& organisationClass : lk::organisationClasses()) {
        const auto* info = organisationClass.info;
        SCOPED_TRACE(info->name());
        auto record = organisationClass.create(store.context());
        ASSERT_TRUE(record);
        auto& values = expected[record->storageKey()];
        for (const auto* property : info->persistedPropertiesSorted()) {
            if (property->info->isReadOnly() || property->name == "uuid") continue;
            if (property->info->kind == sdb::ValueKind::Reference) {
                for (const auto& candidate : referenceCandidates()) {
                    record->setValueForKey(plat::Value(std::static_pointer_cast<plat::Object>(candidate)),
                                           property->name);
                    if (!record->valueForKey(property->name).isNil()) break;
                }
                ASSERT_FALSE(record->valueForKey(property->name).isNil()) << property->name;
                values[property->name] = record->valueForKey(property->name);
                continue;
            }
            auto value = sampleValue(*property, ++seed);
            if (value.isNil()) continue;
            if (!record->setValueForKey(value, property->name)) continue;
            values[property->name] = record->valueForKey(property->name);
        }
        record->incrementPersistentReferenceCount();  // as its container would
        ASSERT_TRUE(store.context()->saveObjectRecursively(*record));
        keepAlive.push_back(record);
    }
    for (auto& kept : keepAlive) kept->incrementPersistentReferenceCount();
    keepAlive.clear();
    auto context = store.reopen();
    for (const auto& [key, values] : expected) {
        SCOPED_TRACE(key);
        auto loaded = context->objectForStorageKey(key);
        ASSERT_TRUE(loaded);
        for (const auto& [name, value] : values) {
            SCOPED_TRACE(name);
            auto back = loaded->valueForKey(name);
            if (auto referenced = value.objectAs<sdb::Referable>()) {
                auto backReferenced = back.template objectAs<sdb::Referable>();
                ASSERT_TRUE(backReferenced);
                EXPECT_EQ(backReferenced->storageKey(), referenced->storageKey());
            } else if (auto object = value.objectAs<plat::Object>()) {
                auto backObject = back.template objectAs<plat::Object>();
                ASSERT_TRUE(backObject);
                EXPECT_TRUE(object->isEqualTo(*backObject));
            } else {
                EXPECT_EQ(back, value);
            }
        }
    }
}

}  // namespace
