// The description of an old store's entities (attributes, relationships, parent entities), read from the JSON model
// file that stands in for the old version's compiled data model.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat::cd {

enum class AttributeType { String, Integer16, Integer32, Integer64, Double, Float, Decimal, Boolean, Date, Binary, Transformable };

struct EntityDescription;

/// Which value slots of an entity's objects readers have asked for, over the model's life (any thread, any context).
/// Fetches read only those columns once the entity has been read before; a slot asked for later is read on demand
/// and from then on with every row.
class SlotUsage {
public:
    explicit SlotUsage(size_t slotCount) : used_(slotCount) {}
    bool isUsed(int slot) const { return used_[slot].load(std::memory_order_relaxed) != 0; }
    void noteUse(int slot) {
        if (used_[slot].load(std::memory_order_relaxed) == 0 && used_[slot].exchange(1) == 0) generation_++;
    }
    /// Changes whenever a slot is first used.
    uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }
    /// True only for the first caller: the entity's first read takes every column, and teaches the usage.
    bool firstRead() { return !read_.exchange(true); }

private:
    std::vector<std::atomic<uint8_t>> used_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> read_{false};
};

/// Hash of string keys that also takes string views, so lookups by name allocate nothing.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    /// A column name that replaces the one the layout rules give (empty: none).
    std::string column;
    const EntityDescription* entity = nullptr;  // the declaring entity
};

struct RelationshipDescription {
    std::string name;
    std::string destinationName;
    std::string inverseName;
    bool toMany = false;
    /// A join-table name that replaces the one found by column names (many-to-many only; empty: none).
    std::string joinTable;
    const EntityDescription* entity = nullptr;       // the declaring entity
    const EntityDescription* destination = nullptr;  // resolved at load
    const RelationshipDescription* inverse = nullptr;
    bool isManyToMany() const { return toMany && inverse && inverse->toMany; }
};

/// One property of an entity's object: an attribute or a to-one relationship occupies a value slot; to-many
/// relationships have none (they are read from the store on demand).
struct PropertySlot {
    const AttributeDescription* attribute = nullptr;
    const RelationshipDescription* relationship = nullptr;
    int slot = -1;
};

struct EntityDescription {
    std::string name;
    /// The class that objects of this entity are made of (the data manager may rename it before use).
    std::string className;
    std::string parentName;
    bool abstract = false;
    std::vector<AttributeDescription> attributes;        // declared here
    std::vector<RelationshipDescription> relationships;  // declared here

    // Resolved when the model is loaded.
    const EntityDescription* parent = nullptr;
    std::vector<const EntityDescription*> subentities;  // direct ones, alphabetical
    /// Position in the layout's numbering (pre-order walk, roots and siblings alphabetical), from 1.
    int64_t modelNumber = 0;

    const EntityDescription* root() const;
    bool isKindOf(const EntityDescription& other) const;
    /// This entity and every entity below it.
    const std::vector<const EntityDescription*>& selfAndSubentities() const { return family; }
    /// Inherited properties included; nullptr when the entity has none of that name.
    const PropertySlot* propertyNamed(std::string_view name) const;
    const AttributeDescription* attributeNamed(std::string_view name) const;
    const RelationshipDescription* relationshipNamed(std::string_view name) const;
    /// Number of value slots of an object of this entity (attributes and to-one relationships, inherited first).
    int slotCount() const { return static_cast<int>(slotList.size()); }
    const std::vector<PropertySlot>& slots() const { return slotList; }

    std::vector<PropertySlot> slotList;
    std::unordered_map<std::string, PropertySlot, NameHash, std::equal_to<>> propertyIndex;
    /// Made when the model is loaded.
    std::unique_ptr<SlotUsage> usage;
    std::vector<const EntityDescription*> family;  // this entity, then every entity below it
};

class ManagedObjectModel;
class ManagedObject;
class ManagedObjectContext;

/// Turns the bytes of a transformable attribute into its value and back (the keyed archive of the value).
struct ValueTransformer {
    std::function<Value(const Data& bytes, const AttributeDescription& attribute)> decode;
    std::function<std::optional<Data>(const Value& value, const AttributeDescription& attribute)> encode;
};

/// Makes the object of an entity; the data manager installs one to give entities their own classes.
using ObjectFactory =
    std::function<std::shared_ptr<ManagedObject>(const EntityDescription& entity, std::weak_ptr<ManagedObjectContext>)>;

/// The entities of one model. Made by loading a model file; the class names, the transformer and the object factory
/// may be changed until the first context uses the model. Immutable afterwards; any thread may read it.
class ManagedObjectModel {
public:
    /// Loads the JSON model: {"name", "entities": [{"name", "className", "parent", "abstract", "attributes":
    /// [{"name", "type", "column"}], "relationships": [{"name", "destination", "inverse", "toMany", "joinTable"}]}]}.
    /// Answers nil with an error (domain "NSCocoaErrorDomain", code 259) for a file that is no valid model.
    static std::shared_ptr<ManagedObjectModel> modelFromFile(const std::string& path, QFError* error = nullptr);
    static std::shared_ptr<ManagedObjectModel> modelFromJSON(std::string_view json, QFError* error = nullptr);

    const std::string& name() const { return name_; }
    /// nullptr for an entity the model does not have.
    const EntityDescription* entityNamed(std::string_view name) const;
    /// Every entity in layout order.
    const std::vector<const EntityDescription*>& entities() const { return ordered_; }

    void setClassNameForEntity(std::string_view entityName, std::string className);
    void setValueTransformer(ValueTransformer transformer) { transformer_ = std::move(transformer); }
    const ValueTransformer& valueTransformer() const { return transformer_; }
    void setObjectFactory(ObjectFactory factory) { factory_ = std::move(factory); }
    const ObjectFactory& objectFactory() const { return factory_; }

private:
    bool resolve(QFError* error);
    std::string name_;
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::vector<const EntityDescription*> ordered_;
    std::unordered_map<std::string, EntityDescription*> byName_;
    ValueTransformer transformer_;
    ObjectFactory factory_;
};

}  // namespace plat::cd
