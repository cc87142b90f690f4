// Managed objects: values by name, relationships kept in step with their inverses.
#include "platform/coredata/ManagedObject.h"

#include <algorithm>

#include "platform/SystemLog.h"
#include "platform/coredata/ManagedObjectContext.h"

namespace plat::cd {

// Key 42 gives a URI ending in "p42"; a temporary ID with serial 3 ends in "t3" and has an empty
// host part.
std::string ObjectID::uriRepresentation() const {
    std::string root = rootEntity ? rootEntity->name : "?";
    if (isTemporary()) return "x-coredata:///" + root + "/t" + std::to_string(temporarySerial);
    return "x-coredata://" + root + "/p" + std::to_string(primaryKey);
}

// slotInfo_ starts at zero: no slot is loaded and none holds a value. The entity is kept as a bare
// pointer, so it must outlive the object.
ManagedObject::ManagedObject(const EntityDescription& entity, std::weak_ptr<ManagedObjectContext> context)
    : entity_(&entity), context_(std::move(context)), slotInfo_(entity.slotCount()) {
    id_.rootEntity = entity.root();
}

ManagedObject::~ManagedObject() {
    if (id_.isTemporary()) return;
    // While the context itself is being destroyed it can no longer be locked, and its registry goes with it.
    if (auto ctx = context_.lock()) ctx->registry_.eraseExpired(id_.rootEntity, id_.primaryKey);
}

// The reference points into values_, which can move when another slot gets its first value, so do
// not keep it across such a call. After one miss every slot is marked loaded, so a value the store
// lacks reads as nil without another query.
Value& ManagedObject::slot_(int slot) const {
    entity_->usage->noteUse(slot);
    if (!hasState(slot, kLoaded)) {
        if (auto ctx = context_.lock()) ctx->loadMissingValues(const_cast<ManagedObject&>(*this));
        for (auto& info : slotInfo_) info |= kLoaded;  // whatever the store had is in now
    }
    return valueAt(slot);
}

// Unlike slot_, this neither notes a use, loads, nor adds an entry. An info of 0x301 means loaded
// at position 3, which is values_[2].
const Value& ManagedObject::peekValue(int slot) const {
    static const Value nil;
    uint32_t position = slotInfo_[slot] >> 8;
    return position == 0 ? nil : values_[position - 1];
}

void ManagedObject::setLoaded(int slot, Value v, bool transformed) {
    valueAt(slot) = std::move(v);
    // Replaces the state byte and keeps the position above it: 0x203 becomes 0x201 when
    // transformed is false, so valueForKey will decode the new value.
    slotInfo_[slot] = (slotInfo_[slot] & ~uint32_t{0xFF}) | kLoaded | (transformed ? uint32_t{kTransformed} : 0u);
}

// Values and slot infos must go together, since a leftover position would index the emptied
// vector. Values set but not saved are dropped too.
void ManagedObject::turnIntoFault() {
    values_.clear();
    values_.shrink_to_fit();
    std::fill(slotInfo_.begin(), slotInfo_.end(), 0u);
    didTurnIntoFault();
}

std::string ManagedObject::description() const {
    return "<" + entity_->className + ": " + entity_->name + " " + id_.uriRepresentation() + ">";
}

void ManagedObject::setSlotFromStore(int slot, Value v) { setLoaded(slot, std::move(v), false); }

Value ManagedObject::valueForKey(std::string_view key) const {
    const PropertySlot* p = entity_->propertyNamed(key);
    if (!p) return {};
    if (p->attribute) {
        Value& v = slot_(p->slot);
        // Decoding waits for the first read and replaces the held value. The flag is set
        // beforehand, so it is tried once even when no decoder is at hand.
        if (p->attribute->type == AttributeType::Transformable && !hasState(p->slot, kTransformed)) {
            slotInfo_[p->slot] |= kTransformed;
            if (auto ctx = context_.lock(); ctx && v.isData() && ctx->model().valueTransformer().decode) {
                v = ctx->model().valueTransformer().decode(*v.data(), *p->attribute);
            }
        }
        return v;
    }
    auto ctx = context_.lock();
    if (!ctx) return {};
    if (p->relationship->toMany) {
        Array out;
        for (auto& o : ctx->relatedObjects(*this, *p->relationship)) out.emplace_back(o);
        return Value(std::move(out));
    }
    Value& v = slot_(p->slot);
    if (v.isNil() && !id_.isTemporary() && p->relationship->inverse && !p->relationship->inverse->toMany &&
        ctx->layout().mapping(*entity_).slotColumns[p->slot].empty()) {
        // A one-to-one relationship whose key this store keeps only on the other side.
        auto found = ctx->relatedObjects(*this, *p->relationship);
        return found.empty() ? Value() : Value(found.front());
    }
    if (v.isNumber()) {
        // A primary key read with the row stays a key: the object comes from the context's registry (or the store)
        // on each use, so that objects that point at each other do not keep each other alive.
        return Value(ctx->objectForToOne(*this, *p, v.number()->int64Value()));
    }
    // A deleted target reads as nil although the slot still holds it.
    if (auto o = v.objectAs<ManagedObject>(); o && o->isDeleted()) return {};
    return v;
}

// The context hears of a slot on its first change; while the slot stays listed, further writes
// return early.
void ManagedObject::markDirty(int slot) {
    for (int s : dirtySlots_) {
        if (s == slot) return;
    }
    dirtySlots_.push_back(slot);
    if (auto ctx = context_.lock()) ctx->noteChanged(*this);
}

// updateInverse is false in the calls on partners, which stops the two sides from calling each
// other without end. Moving A from B to C clears B's slot, points C at A, then stores C in A. The
// old partner must be read before A's slot is overwritten.
void ManagedObject::setToOne(const PropertySlot& p, const std::shared_ptr<ManagedObject>& target, bool updateInverse) {
    const RelationshipDescription& r = *p.relationship;
    if (updateInverse && r.inverse && !r.inverse->toMany) {
        // One-to-one: the old partner lets go, the new one points back.
        if (auto old = valueForKey(r.name).objectAs<ManagedObject>(); old && old != target) {
            if (const PropertySlot* ip = old->entity().propertyNamed(r.inverse->name)) old->setToOne(*ip, nullptr, false);
        }
        if (target) {
            if (const PropertySlot* ip = target->entity().propertyNamed(r.inverse->name)) {
                target->setToOne(*ip, std::static_pointer_cast<ManagedObject>(shared_from_this()), false);
            }
        }
    }
    // Holds the object itself rather than its key, since an unsaved target has no primary key yet.
    setLoaded(p.slot, target ? Value(target) : Value(), false);
    markDirty(p.slot);
}

void ManagedObject::setValue(std::string_view key, Value value) {
    const PropertySlot* p = entity_->propertyNamed(key);
    if (!p || (p->relationship && p->relationship->toMany)) {
        logf("Old store: %@ has no attribute or to-one relationship %@", entity_->name, std::string(key));
        return;
    }
    if (p->attribute) {
        // Stored as already transformed, so valueForKey returns it as given instead of passing it
        // to the decoder.
        setLoaded(p->slot, std::move(value), true);
        markDirty(p->slot);
        return;
    }
    // A nil value gives no target and clears the relationship, which removeObject relies on.
    auto target = value.objectAs<ManagedObject>();
    if (target && !target->entity().isKindOf(*p->relationship->destination)) {
        logf("Old store: %@ is no %@ for %@.%@", target->entity().name, p->relationship->destination->name,
             entity_->name, std::string(key));
        return;
    }
    setToOne(*p, target, true);
}

void ManagedObject::addObject(std::string_view key, const std::shared_ptr<ManagedObject>& object) {
    const RelationshipDescription* r = entity_->relationshipNamed(key);
    auto ctx = context_.lock();
    if (!r || !r->toMany || !object || !ctx) return;
    auto self = std::static_pointer_cast<ManagedObject>(shared_from_this());
    // The link lives in the other object's to-one slot, so that object is the one marked as
    // changed.
    if (r->inverse && !r->inverse->toMany) {
        object->setValue(r->inverse->name, Value(self));
    } else if (r->isManyToMany()) {
        ctx->addLink(*this, *r, object, true);
    }
}

void ManagedObject::removeObject(std::string_view key, const std::shared_ptr<ManagedObject>& object) {
    const RelationshipDescription* r = entity_->relationshipNamed(key);
    auto ctx = context_.lock();
    if (!r || !r->toMany || !object || !ctx) return;
    if (r->inverse && !r->inverse->toMany) {
        // Clears the inverse only while it points here; otherwise the call would detach the object
        // from a different owner.
        if (object->valueForKey(r->inverse->name).objectAs<ManagedObject>().get() == this) {
            object->setValue(r->inverse->name, Value());
        }
    } else if (r->isManyToMany()) {
        ctx->addLink(*this, *r, object, false);
    }
}

}  // namespace plat::cd
