// Loading and resolving the JSON model description of the old store.
#include "platform/coredata/ManagedObjectModel.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"

namespace plat::cd {

namespace {

// Builds a linked graph of entity descriptions from JSON text in two passes. modelFromJSON copies
// names and flags, then resolve swaps the names for pointers, so an entity may name a parent or
// destination that stands later in the text. With the links in place, resolve numbers the entities
// and lays out their value slots, parents before children. Slots and inverses point into the
// attribute and relationship vectors, so those must not grow or be reordered once resolve has run.
// An error found on the way gives the caller null, not a half-linked model.
QFError modelError(const std::string& why) {
    return QFError("NSCocoaErrorDomain", 259, "The model description is not valid: " + why);
}

// The match is exact, case included. An unknown word leaves `type` untouched and answers false,
// which makes modelFromJSON refuse the model.
bool parseType(const std::string& text, AttributeType& type) {
    static const std::pair<const char*, AttributeType> kTypes[] = {
        {"string", AttributeType::String},       {"integer16", AttributeType::Integer16},
        {"integer32", AttributeType::Integer32}, {"integer64", AttributeType::Integer64},
        {"double", AttributeType::Double},       {"float", AttributeType::Float},
        {"decimal", AttributeType::Decimal},     {"boolean", AttributeType::Boolean},
        {"date", AttributeType::Date},           {"binary", AttributeType::Binary},
        {"transformable", AttributeType::Transformable}};
    for (const auto& [name, t] : kTypes) {
        if (text == name) {
            type = t;
            return true;
        }
    }
    return false;
}

// A missing key, a value of another type and an `object` that is no JSON object all read as empty,
// so callers have one case to test: a "parent" given as a number counts as no parent.
std::string stringField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The climb ends because resolve refuses looping parent chains; an entity without a parent is its
// own root.
const EntityDescription* EntityDescription::root() const {
    const EntityDescription* e = this;
    while (e->parent) e = e->parent;
    return e;
}

// Entities are compared by address, so both must come from the same model. An entity is a kind of
// itself.
bool EntityDescription::isKindOf(const EntityDescription& other) const {
    for (const EntityDescription* e = this; e; e = e->parent) {
        if (e == &other) return true;
    }
    return false;
}

// Inherited names are found without climbing, because resolve copies the parent's index into each
// sub-entity.
const PropertySlot* EntityDescription::propertyNamed(std::string_view name) const {
    auto it = propertyIndex.find(name);
    return it == propertyIndex.end() ? nullptr : &it->second;
}

// Null has two meanings here: no such property, or a relationship of that name.
const AttributeDescription* EntityDescription::attributeNamed(std::string_view name) const {
    const PropertySlot* p = propertyNamed(name);
    return p ? p->attribute : nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(std::string_view name) const {
    const PropertySlot* p = propertyNamed(name);
    return p ? p->relationship : nullptr;
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelFromFile(const std::string& path, QFError* error) {
    auto bytes = readFile(path, 16u * 1024 * 1024, error);
    if (!bytes) return nullptr;
    // The view borrows `bytes`, which outlives the call; the model keeps copies of its strings.
    return modelFromJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), error);
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelFromJSON(std::string_view json, QFError* error) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // for the next test.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("entities") || !doc["entities"].is_array()) {
        QFSetError(error, modelError("no entity list"));
        return nullptr;
    }
    auto model = std::make_shared<ManagedObjectModel>();
    model->name_ = stringField(doc, "name");
    for (const auto& e : doc["entities"]) {
        if (!e.is_object()) continue;
        auto entity = std::make_unique<EntityDescription>();
        entity->name = stringField(e, "name");
        entity->className = stringField(e, "className");
        if (entity->className.empty()) entity->className = "NSManagedObject";
        entity->parentName = stringField(e, "parent");
        entity->abstract = e.value("abstract", false);
        // Tested before the entity enters byName_, where a second one of the same name would
        // replace the pointer to the first.
        if (entity->name.empty() || model->byName_.count(entity->name)) {
            QFSetError(error, modelError("entity without a name or named twice: " + entity->name));
            return nullptr;
        }
        for (const auto& a : e.value("attributes", nlohmann::json::array())) {
            AttributeDescription attribute;
            attribute.name = stringField(a, "name");
            attribute.column = stringField(a, "column");
            if (attribute.name.empty() || !parseType(stringField(a, "type"), attribute.type)) {
                QFSetError(error, modelError("bad attribute in entity " + entity->name));
                return nullptr;
            }
            entity->attributes.push_back(std::move(attribute));
        }
        for (const auto& r : e.value("relationships", nlohmann::json::array())) {
            // Names are not checked here: resolve refuses an unknown destination, while an inverse
            // it cannot find just stays null.
            RelationshipDescription rel;
            rel.name = stringField(r, "name");
            rel.destinationName = stringField(r, "destination");
            rel.inverseName = stringField(r, "inverse");
            rel.toMany = r.value("toMany", false);
            rel.joinTable = stringField(r, "joinTable");
            entity->relationships.push_back(std::move(rel));
        }
        // The raw pointer is taken before the move below empties `entity`. It stays good as
        // entities_ grows, since only the owning pointers move.
        model->byName_[entity->name] = entity.get();
        model->entities_.push_back(std::move(entity));
    }
    if (!model->resolve(error)) return nullptr;
    return model;
}

bool ManagedObjectModel::resolve(QFError* error) {
    for (auto& e : entities_) {
        if (e->parentName.empty()) continue;
        auto it = byName_.find(e->parentName);
        if (it == byName_.end()) {
            QFSetError(error, modelError("unknown parent entity " + e->parentName));
            return false;
        }
        e->parent = it->second;
        it->second->subentities.push_back(e.get());
    }
    for (auto& e : entities_) {
        // A parent chain that loops has no root.
        int depth = 0;
        // A sound chain has at most as many members as there are entities. With three entities and
        // A and B as each other's parent, the fourth step exceeds the limit. Looped entities must
        // be caught here, as the walk from the roots would never reach them.
        for (const EntityDescription* p = e.get(); p; p = p->parent) {
            if (++depth > static_cast<int>(entities_.size())) {
                QFSetError(error, modelError("parent entities form a loop at " + e->name));
                return false;
            }
        }
        // Sorting makes the numbering below independent of the order in the JSON.
        std::sort(e->subentities.begin(), e->subentities.end(),
                  [](auto* a, auto* b) { return a->name < b->name; });
        for (auto& a : e->attributes) a.entity = e.get();
        for (auto& r : e->relationships) {
            r.entity = e.get();
            auto it = byName_.find(r.destinationName);
            if (it == byName_.end()) {
                QFSetError(error, modelError("unknown destination " + r.destinationName + " of " + e->name + "." + r.name));
                return false;
            }
            r.destination = it->second;
        }
    }
    // Inverses: the destination entity (or one of its parents) declares the inverse relationship.
    for (auto& e : entities_) {
        for (auto& r : e->relationships) {
            // The nearest entity that declares the name wins, as the climb stops once the inverse
            // is set.
            for (const EntityDescription* d = r.destination; d && !r.inverse; d = d->parent) {
                for (const auto& candidate : d->relationships) {
                    if (candidate.name == r.inverseName) r.inverse = &candidate;
                }
            }
        }
    }
    // Layout order: pre-order walk of the entity trees, roots and siblings alphabetical.
    std::vector<const EntityDescription*> roots;
    for (auto& e : entities_) {
        if (!e->parent) roots.push_back(e.get());
    }
    std::sort(roots.begin(), roots.end(), [](auto* a, auto* b) { return a->name < b->name; });
    // Numbers start at 1. Roots A and B, with C and D under A, give A 1, C 2, D 3, B 4.
    std::function<void(const EntityDescription*)> walk = [&](const EntityDescription* e) {
        ordered_.push_back(e);
        const_cast<EntityDescription*>(e)->modelNumber = static_cast<int64_t>(ordered_.size());
        for (auto* sub : e->subentities) walk(sub);
    };
    for (auto* r : roots) walk(r);
    // Value slots, inherited properties first, so a sub-entity's object shares its parent's slot numbers.
    for (const EntityDescription* c : ordered_) {
        auto* e = const_cast<EntityDescription*>(c);
        // ordered_ puts a parent before its sub-entities, so the lists copied here are already
        // complete.
        if (e->parent) {
            e->slotList = e->parent->slotList;
            e->propertyIndex = e->parent->propertyIndex;
        }
        for (const auto& a : e->attributes) {
            // The slot is the list's size before the push: after two inherited slots, 0 and 1, the
            // first own attribute gets 2. A redeclared name points to the new slot, while the
            // inherited one keeps its place.
            PropertySlot p{&a, nullptr, static_cast<int>(e->slotList.size())};
            e->slotList.push_back(p);
            e->propertyIndex[a.name] = p;
        }
        for (const auto& r : e->relationships) {
            // A to-many relationship holds no value in the object's row, so it gets -1 and no
            // slot, yet is still found by name.
            PropertySlot p{nullptr, &r, r.toMany ? -1 : static_cast<int>(e->slotList.size())};
            if (!r.toMany) e->slotList.push_back(p);
            e->propertyIndex[r.name] = p;
        }
        // Made last, when the slot count is final.
        e->usage = std::make_unique<SlotUsage>(e->slotList.size());
    }
    for (const EntityDescription* c : ordered_) {
        auto* e = const_cast<EntityDescription*>(c);
        e->family = {e};
        // The list grows while it is read, hence the index: a push may move the elements. The
        // result goes level by level: A with C and D, and E under C, gives A, C, D, E, unlike the
        // numbering's A, C, E, D.
        for (size_t i = 0; i < e->family.size(); ++i) {
            for (const EntityDescription* sub : e->family[i]->subentities) e->family.push_back(sub);
        }
    }
    return true;
}

const EntityDescription* ManagedObjectModel::entityNamed(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

// An unknown entity name is ignored. Sub-entities keep their own class names, and slots and
// numbers do not change.
void ManagedObjectModel::setClassNameForEntity(std::string_view entityName, std::string className) {
    auto it = byName_.find(std::string(entityName));
    if (it != byName_.end()) it->second->className = std::move(className);
}

}  // namespace plat::cd
