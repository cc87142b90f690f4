// Key-value access of the old outline tree's groups, rules and proxies.
#include "LK6_Sources/LKTreeItemGroup.h"

#include "LK6_Sources/LKEbayItem.h"
#include "LK6_Sources/LKProxyObject.h"
#include "LK6_Sources/LKRule.h"
#include "LK6_Sources/LKSmartGroup.h"

using plat::Value;

namespace {
// Keeps an unset string apart from an empty one: unset becomes nil, both for key-value readers and
// in the archive.
Value optionalString(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
}  // namespace

// Subclasses try their own keys first and hand the rest down to this method. A key unknown here
// too gives a nil value, not an error, so a misspelled key goes unnoticed.
Value LKTreeItemGroup::valueForKey(std::string_view key) const {
    if (key == "items" || key == "children") return Value(items_);
    if (key == "title") return Value(title);
    // Answered by expanded(), not by the isExpanded field that the archive stores.
    if (key == "isExpanded") return Value(expanded());
    if (key == "identifier") return optionalString(identifier);
    if (key == "uniqueID") return Value(uniqueID);
    if (key == "shareGroup") return Value(shareGroup);
    if (key == "filteredItems") return Value(filteredItems);
    if (key == "pathIndentationLevel") return Value(plat::Number::fromInt64(pathIndentationLevel));
    if (key == "itemsArrayIsDirty") return Value(itemsArrayIsDirty);
    if (key == "itemCount") return Value(plat::Number::fromUInt64(itemCount()));
    return {};
}

Value LKTreeCategoryGroup::valueForKey(std::string_view key) const {
    if (key == "isCollapsible") return Value(collapsible_);
    if (key == "pasteboardTypes") return Value(pasteboardTypes);
    return LKTreeItemGroup::valueForKey(key);
}

Value LKSmartGroup::valueForKey(std::string_view key) const {
    if (key == "rule") return Value(rule);
    if (key == "mode") return Value(plat::Number::fromInt(mode));
    if (key == "sortSelector") return optionalString(sortSelector);
    if (key == "foundItems") return Value(foundItems);
    if (key == "foundTransactions") return Value(foundTransactions);
    return LKTreeItemGroup::valueForKey(key);
}

// The parameter is called k because key is a member of the atom; a parameter of that name would
// hide the field read below.
Value LKRuleAtom::valueForKey(std::string_view k) const {
    if (k == "valueType") return optionalString(valueType);
    if (k == "criterion") return Value(plat::Number::fromInt64(criterion));
    if (k == "key") return optionalString(key);
    if (k == "userInfo") return Value(userInfo);
    if (k == "value") return value;
    return {};
}

Value LKRule::valueForKey(std::string_view key) const {
    if (key == "matchingType") return Value(plat::Number::fromInt(matchingType));
    // Key-value readers ask for "allAtoms", while the archive stores the same list under "atoms";
    // the two names are not interchangeable.
    if (key == "allAtoms") {
        plat::Array out;
        for (const auto& a : atoms) out.emplace_back(a);
        return Value(std::move(out));
    }
    return {};
}

void LKRuleAtom::encodeWithCoder(plat::KeyedArchiver& c) const {
    c.encodeObject(optionalString(valueType), "valueType");
    c.encodeInteger(criterion, "criterion");
    c.encodeObject(optionalString(key), "key");
    c.encodeObject(Value(userInfo), "userInfo");
    c.encodeObject(value, "value");
}

void LKRule::encodeWithCoder(plat::KeyedArchiver& c) const {
    c.encodeInteger(matchingType, "matchingType");
    plat::Array list;
    for (const auto& a : atoms) list.emplace_back(a);
    c.encodeObject(Value(std::move(list)), "atoms");
}

void LKRule::registerArchiveClasses(plat::KeyedClassRegistry& registry) {
    // Each field is taken over only when its type fits; otherwise the new atom's default stays. An
    // atom without a key can thus come out of an archive, and coreDataPrediate later removes it
    // from its rule.
    registry.registerClass("LKRuleAtom", [](plat::KeyedUnarchiver& c) -> Value {
        auto atom = std::make_shared<LKRuleAtom>();
        Value type = c.decodeObjectForKey("valueType");
        if (type.isString()) atom->valueType = *type.string();
        atom->criterion = c.decodeIntegerForKey("criterion");
        Value key = c.decodeObjectForKey("key");
        if (key.isString()) atom->key = *key.string();
        Value info = c.decodeObjectForKey("userInfo");
        if (info.isDictionary()) atom->userInfo = *info.dictionary();
        atom->value = c.decodeObjectForKey("value");
        // An atom with key "state" and a text value leaves here with key "itemState", value type
        // "object" and the state looked up for that text; a value that is not a string is looked
        // up as missing. Encoding the atom afterwards writes the new form, so the conversion does
        // not run again on the next read.
        if (atom->key == std::optional<std::string>("state")) {
            // The older form named the state by its text.
            atom->key = "itemState";
            atom->valueType = "object";
            atom->value = Value(LKEbayItem::itemStateForDeprecatedStateString(
                atom->value.string() ? std::optional(*atom->value.string()) : std::nullopt));
        }
        return Value(atom);
    });
    registry.registerClass("LKRule", [](plat::KeyedUnarchiver& c) -> Value {
        auto rule = std::make_shared<LKRule>();
        rule->matchingType = static_cast<int32_t>(c.decodeIntegerForKey("matchingType"));
        Value atoms = c.decodeObjectForKey("atoms");
        if (atoms.isArray()) {
            for (const auto& a : *atoms.array()) {
                // Elements that did not decode to an atom are skipped, and the others keep their
                // order.
                if (auto atom = a.objectAs<LKRuleAtom>()) rule->atoms.push_back(atom);
            }
        }
        return Value(rule);
    });
}

std::shared_ptr<LKProxyObject> LKProxyObject::initWithProxiedManagedObjectID(
    const std::optional<plat::cd::ObjectID>& objectID, std::shared_ptr<plat::cd::ManagedObjectContext> context) {
    // Both parts are required because object() can look up the item only when it has the ID and
    // the context.
    QF_ASSERT_MSG(objectID.has_value(), "Invalid parameter not satisfying: inManagedObjectID");
    QF_ASSERT_MSG(context != nullptr, "Invalid parameter not satisfying: inContext");
    auto p = std::make_shared<LKProxyObject>();
    p->managedObjectID = objectID;
    p->managedObjectContext = std::move(context);
    return p;
}

std::shared_ptr<plat::cd::ManagedObject> LKProxyObject::object() const {
    // A directly set object takes precedence. Otherwise the context is asked anew on each call and
    // the result is not stored, and a proxy lacking its ID or context gives nullptr.
    if (proxiedObject) return proxiedObject;
    if (!managedObjectID || !managedObjectContext) return nullptr;
    return managedObjectContext->existingObjectWithID(*managedObjectID);
}

Value LKProxyObject::valueForKey(std::string_view key) const {
    auto o = object();
    if (key == "proxiedObject") return Value(o);
    // An object with its own key-value coding answers through that, and other managed objects
    // through their general access. The cast of a null object gives null, so a proxy without an
    // object reaches the last line and returns nil.
    if (auto* kvc = dynamic_cast<const sdb::KeyValueCoding*>(o.get())) return kvc->valueForKey(key);
    return o ? o->valueForKey(key) : Value();
}

std::shared_ptr<plat::cd::ManagedObject> LKEbayItemProxy::representedTransaction() const {
    // The group is held weakly, so it may be gone by now; that fails the assertion below just as a
    // wrong mode does.
    auto group = smartGroup.lock();
    QF_ASSERT_MSG(group && group->mode == kLKSmartGroupMode_transactions,
                  "Must be in transaction mode if asked for trasnaction");
    // A group with nothing found, or a proxy without an index, has no sale and returns before
    // transactionForIndex, whose assertions would fail on an empty result. The index itself is not
    // checked here.
    if (group->foundItems.empty() || group->foundTransactions.empty() || !transactionIndex) return nullptr;
    return group->transactionForIndex(*transactionIndex);
}

Value LKEbayItemProxy::transactionTitle() const {
    // The transactions mode is required even when the title ends up coming from the item, because
    // representedTransaction asserts it first.
    if (auto sale = representedTransaction()) return sale->valueForKey("nameAndUserID");
    auto o = object();
    return o ? o->valueForKey("title") : Value();
}

std::optional<std::string> LKEbayItemProxy::imageName() const {
    auto group = smartGroup.lock();
    // Unlike representedTransaction, this accepts a vanished group or another mode and then gives
    // no name.
    if (group && group->mode == kLKSmartGroupMode_transactions) return "transaction-small";
    return std::nullopt;
}

std::shared_ptr<plat::cd::ManagedObject> LKSmartGroup::transactionForIndex(uint64_t index) const {
    QF_ASSERT_MSG(mode == kLKSmartGroupMode_transactions, "kLKSmartGroupMode_transactions == mode");
    // Equal sizes are what make an index into foundItems valid for foundTransactions; updateItems
    // fills them in pairs. With 3 sales, indexes 0 to 2 are accepted and 3 fails the next
    // assertion.
    QF_ASSERT_MSG(foundItems.size() == foundTransactions.size(), "[foundItems count] == [foundTransactions count]");
    QF_ASSERT_MSG(foundTransactions.size() > index, "[foundTransactions count] > inIndex");
    return foundTransactions[index].objectAs<plat::cd::ManagedObject>();
}

Value LKEbayItemProxy::valueForKey(std::string_view key) const {
    if (key == "smartGroup") return Value(smartGroup.lock());
    // An unset index is reported as nil, since 0 is a valid index for the first sale.
    if (key == "transactionIndex") return transactionIndex ? Value(plat::Number::fromUInt64(*transactionIndex)) : Value();
    // All other keys go on to the proxied object, so a reader can treat the proxy like the item it
    // stands for.
    return LKProxyObject::valueForKey(key);
}
