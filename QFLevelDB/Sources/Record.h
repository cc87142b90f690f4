// sdb::Record<Self, Base>: the base every record class derives through. It supplies the class's dynamic ClassInfo,
// the factories that make instances owned by a shared_ptr made with the record allocator, and create().
//
//   class LKThing : public sdb::Record<LKThing, SDBObject> {
//   public:
//       static const sdb::ClassInfo& classInfo();   // the property table, see ClassInfo.h
//       int64_t count() const { return count_; }
//       void setCount(int64_t v) { assign<&LKThing::setCount>(count_, v); }
//   private:
//       int64_t count_ = 0;
//   };
//
// Register each class once at start-up: sdb::ClassRegistry::shared().registerClass<LKThing>().
#pragma once

#include <memory>

#include "QFLevelDB/Sources/SDBObject.h"

namespace sdb {

template <class Self, class Base>
class Record : public Base {
public:
    using Super = Base;

    const ClassInfo& objectClassInfo() const override { return Self::classInfo(); }

    /// A new record registered in `context` (written at once with count 0); null when registration fails.
    /// initWithContext:
    static std::shared_ptr<Self> create(const std::shared_ptr<SDBContext>& context) {
        std::shared_ptr<Self> record = makeShared();
        if (!static_cast<SDBObject&>(*record).initWithContext(context)) return nullptr;
        return record;
    }
    /// A new record with a given uuid (for records carried in from elsewhere); null when the uuid is taken.
    static std::shared_ptr<Self> createWithUUID(const std::shared_ptr<SDBContext>& context, std::string uuid) {
        std::shared_ptr<Self> record = makeShared();
        static_cast<SDBObject&>(*record).uuid_ = std::move(uuid);
        if (!static_cast<SDBObject&>(*record).initWithContext(context)) return nullptr;
        return record;
    }
    /// A record decoded from stored FlexBuffers bytes and registered as existing; null when they do not decode.
    /// initWithContext:flexBuffersData:
    static std::shared_ptr<Self> createWithFlexBuffersData(const std::shared_ptr<SDBContext>& context,
                                                           const plat::Data& data) {
        std::shared_ptr<Self> record = makeShared();
        if (!static_cast<SDBObject&>(*record).initWithContextFlexBuffersData(context, &data)) return nullptr;
        return record;
    }
    /// An empty instance, not registered, owned through the record allocator (the registry's factory).
    static std::shared_ptr<SDBObject> makeEmptyRecord() { return makeShared(); }
    std::shared_ptr<SDBObject> makeEmptyInstance() const override { return makeShared(); }

protected:
    /// For subclasses' own create(...) functions: an empty instance to run their initialiser on.
    static std::shared_ptr<Self> makeShared() { return std::allocate_shared<Self>(RecordAllocator<Self>()); }
};

}  // namespace sdb
