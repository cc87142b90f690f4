// One row of an old store as an object: its entity, its identity and its values, read by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "platform/coredata/ManagedObjectModel.h"

namespace plat::cd {

class ManagedObjectContext;
struct FetchBatch;

/// The identity of a row: its root entity and primary key. A temporary ID (key 0 plus a serial) names an object
/// inserted but not yet saved.
struct ObjectID {
    const EntityDescription* rootEntity = nullptr;
    int64_t primaryKey = 0;
    uint64_t temporarySerial = 0;
    bool isTemporary() const { return primaryKey == 0; }
    bool operator==(const ObjectID&) const = default;
    /// "x-coredata://<root>/<pk>" (or "x-coredata:///<root>/t<serial>"), the URI form of the ID.
    std::string uriRepresentation() const;
};

/// A managed object of one context. Used on the context's thread only. Its values come with the row, as far as the
/// fetch read them (see SlotUsage); a value the fetch left out is read from the store on first use, together with
/// every other value still missing. To-one relationships resolve to their objects on first use; to-many
/// relationships are read from the store on each use (the saved state plus this context's pending changes to
/// many-to-many relationships).
class ManagedObject : public Object {
public:
    ManagedObject(const EntityDescription& entity, std::weak_ptr<ManagedObjectContext> context);
    /// Takes the object's entry out of its context's registry, so that the memory of an object that is gone is let
    /// go at once (the registry's weak reference would keep it allocated until the context closes).
    ~ManagedObject() override;

    const EntityDescription& entity() const { return *entity_; }
    const ObjectID& objectID() const { return id_; }
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return context_.lock(); }
    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool isUpdated() const { return !inserted_ && !deleted_ && !dirtySlots_.empty(); }

    /// The value of an attribute (transformable ones decoded), the object of a to-one relationship, or an array of
    /// the objects of a to-many relationship. Nil for an unknown key and for a value the store lacks.
    Value valueForKey(std::string_view key) const override;
    /// Sets an attribute or a to-one relationship (an object of this context, or nil); keeps a to-one inverse in
    /// step. Unknown keys are logged and ignored.
    void setValue(std::string_view key, Value value);
    /// Adds or removes an object of a to-many relationship (through the inverse to-one, or the join table).
    void addObject(std::string_view key, const std::shared_ptr<ManagedObject>& object);
    void removeObject(std::string_view key, const std::shared_ptr<ManagedObject>& object);

    /// Hooks of subclasses: once after the object was inserted into its context, and after its row was read.
    /// awakeFromInsert, awakeFromFetch
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    /// Hook of subclasses: after the context turned the object back into a fault (its values dropped, to be read
    /// again on next use), so that values derived from them go too. didTurnIntoFault
    virtual void didTurnIntoFault() {}

    std::string className() const override { return entity_->className; }
    std::string description() const override;

    // Raw slot access for the context.
    const Value& slotValue(int slot) const { return slot_(slot); }
    void setSlotFromStore(int slot, Value v);

private:
    friend class ManagedObjectContext;
    const EntityDescription* entity_;
    std::weak_ptr<ManagedObjectContext> context_;
    ObjectID id_;
    bool inserted_ = false;
    bool deleted_ = false;
    uint32_t batchIndex_ = 0;  // see batch_
    /// Attribute values; a to-one slot holds the target's primary key (a number) until it is resolved into the
    /// object, or the object itself when it was set in this context.
    mutable std::vector<Value> values_;  // the values held, in the order they arrived (rows are mostly empty)
    enum : uint32_t { kLoaded = 1, kTransformed = 2 };
    /// Per slot: kLoaded (the store's value is in, or the slot was set), kTransformed (decoded already), and in the
    /// bits from 8 on 1 + the value's position in values_ (0: nil).
    mutable std::vector<uint32_t> slotInfo_;
    /// The slot's held value, made nil first when there is none.
    Value& valueAt(int slot) const {
        uint32_t position = slotInfo_[slot] >> 8;
        if (position == 0) {
            values_.emplace_back();
            position = static_cast<uint32_t>(values_.size());
            slotInfo_[slot] |= position << 8;
        }
        return values_[position - 1];
    }
    const Value& peekValue(int slot) const;
    bool hasState(int slot, uint32_t bits) const { return (slotInfo_[slot] & bits) == bits; }
    /// The slot's value, read from the store first when the fetch left it out; notes the use of the slot.
    Value& slot_(int slot) const;
    void setLoaded(int slot, Value v, bool transformed);
    /// Drops every held value; each is read from the store again on next use.
    void turnIntoFault();
    std::vector<int> dirtySlots_;
    /// The rows of the fetch that answered this object (nullptr when it came alone) and its place among them: the
    /// first use of a to-one relationship reads the related rows of the objects after it in one query.
    std::shared_ptr<FetchBatch> batch_;
    void markDirty(int slot);
    void setToOne(const PropertySlot& p, const std::shared_ptr<ManagedObject>& target, bool updateInverse);
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

}  // namespace plat::cd
