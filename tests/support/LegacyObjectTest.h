// A test fixture over a fresh writable old store whose rows are made of the legacy classes: rows with values,
// saving, and decoding archives into the store's context (the context for coding while the test runs).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKManagedObject.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/TempDir.h"

namespace lktest {

class LegacyObjectTest : public ::testing::Test {
protected:
    /// A new row of the entity with the values set, as T (nullptr when the entity's class is no T).
    template <class T = plat::cd::ManagedObject>
    std::shared_ptr<T> row(const char* entity, const plat::Dictionary& values = {}) {
        auto r = context->insertNewObjectForEntityForName(entity);
        for (const auto& [k, v] : values) r->setValue(k, v);
        return std::dynamic_pointer_cast<T>(r);
    }
    /// The root object archived and decoded again through the legacy allow-list.
    template <class T>
    std::shared_ptr<T> decode(const plat::Value& root) {
        auto value = decodeValue(root);
        return value ? value->objectAs<T>() : nullptr;
    }
    std::optional<plat::Value> decodeValue(const plat::Value& root) {
        QFError error;
        auto data = plat::KeyedArchiver::archivedDataWithRootObject(root, &error);
        EXPECT_TRUE(data) << error.text();
        if (!data) return std::nullopt;
        auto value = plat::KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses(), &error);
        EXPECT_TRUE(value) << error.text();
        return value;
    }
    void save() {
        QFError e;
        ASSERT_TRUE(context->save(&e)) << e.text();
    }

    TempDir dir;
    std::shared_ptr<plat::cd::ManagedObjectContext> context = openLegacyObjectContext(dir.file("Lotkeeper.sqlite"));
    lk6::CodingContextScope coding{context};
};

}  // namespace lktest
