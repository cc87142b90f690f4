// Rules of old smart groups as predicates over the new listing: each condition's key looked up in the translation
// table, its value translated where the table says so, conditions joined by AND or OR.
#include "LK6_Sources/LKRule.h"

#include <ctime>
#include <mutex>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

using plat::Value;

namespace {

// Guards both the value translation callbacks and the property translation table below. The
// accessors do not lock; their callers must hold the mutex while they use the returned reference.
std::mutex translationMutex;
LKRuleValueTranslation& valueTranslation() {
    static LKRuleValueTranslation t;
    return t;
}

// A null entry and a missing key both give nil, so callers can read optional settings without
// first checking that the key has a table entry.
Value entryValue(const plat::Dictionary* entry, const char* key) {
    if (!entry) return {};
    auto it = entry->find(key);
    return it == entry->end() ? Value() : it->second;
}

/// Now plus `days` calendar days in the local time zone.
plat::Date addingDays(plat::Date now, int64_t days) {
    time_t t = static_cast<time_t>(now.timeIntervalSince1970());
    double fraction = now.timeIntervalSince1970() - static_cast<double>(t);
    std::tm local{};
    localtime_r(&t, &local);
    // The day may leave the month's range, as mktime normalises it: 30 January plus 5 is day 35,
    // which becomes 4 February. Negative days work the same way.
    local.tm_mday += static_cast<int>(days);
    // With -1 mktime works out daylight saving for the new date, so the local clock time stays the
    // same across a clock change instead of shifting by an hour.
    local.tm_isdst = -1;
    time_t moved = mktime(&local);
    return plat::Date::fromUnixTime(static_cast<double>(moved) + fraction);
}

/// "a.b.c" -> "a.b.@count".
std::string countKeyPath(const std::string& keyPath) {
    // A path without a dot has no prefix to keep and gives plain "@count".
    size_t dot = keyPath.rfind('.');
    return (dot == std::string::npos ? std::string() : keyPath.substr(0, dot + 1)) + "@count";
}

std::string folded(const std::string& s) { return plat::foldedString(s); }

}  // namespace

// Leaves userInfo alone. A date atom needs its "dayLimit" put there afterwards, since a missing
// one counts as 0 days.
std::shared_ptr<LKRuleAtom> LKRuleAtom::ruleAtomWithKey(std::string key, std::string valueType, Value value,
                                                        int64_t criterion) {
    auto atom = std::make_shared<LKRuleAtom>();
    atom->key = std::move(key);
    atom->valueType = std::move(valueType);
    atom->value = std::move(value);
    atom->criterion = criterion;
    return atom;
}

// The codes as coreDataPrediate() applies them: 0 contains, 1 does not contain, 2 equal, 3 not
// equal, 4 begins with, 5 ends with, 6 greater, 7 less, 11 within the last days, 12 outside them,
// 14 within the coming days, 15 outside them. An unknown value type raises instead of returning an
// empty list.
std::vector<int64_t> LKRuleAtom::allowedCriteriaForValueType(const std::string& valueType) {
    if (valueType == "string") return {0, 1, 2, 3, 4, 5};
    if (valueType == "number") return {2, 3, 6, 7};
    if (valueType == "bool" || valueType == "object") return {2, 3};
    if (valueType == "date") return {11, 12, 14, 15};
    qf::raiseInconsistency("don't know allowed criteria for value type " + valueType);
}

namespace {
// The optional tells a table not loaded yet from one that was loaded and is empty.
std::optional<plat::Dictionary>& translationTable() {
    static std::optional<plat::Dictionary> table;
    return table;
}
}  // namespace

// Loads the table on first use and returns a copy, so that the caller can go on using it without
// the lock while another thread replaces the table.
plat::Dictionary LKRuleAtom::templatePropertyTranslations() {
    std::lock_guard lock(translationMutex);
    auto& table = translationTable();
    if (!table) {
        // Set before the file is read: if the file is missing or unreadable, the empty table stays
        // and later calls do not try again. Atoms then fall back to their own keys.
        table.emplace();
        if (auto path = plat::Bundle::mainBundle().pathForResource("TemplatePropertyTranslations", "plist")) {
            QFError error;
            auto value = plat::propertyListFromFile(*path, &error);
            if (value && value->dictionary()) {
                table = *value->dictionary();
            } else {
                plat::logf("Old smart groups: the property translations cannot be read: %@", error);
            }
        }
    }
    return *table;
}

// A table set before the first use keeps the bundled file from being read at all. Copies already
// handed out do not change.
void LKRuleAtom::setTemplatePropertyTranslations(plat::Dictionary table) {
    std::lock_guard lock(translationMutex);
    translationTable() = std::move(table);
}

void LKRuleAtom::setValueTranslation(LKRuleValueTranslation translation) {
    std::lock_guard lock(translationMutex);
    valueTranslation() = std::move(translation);
}

// Nil means that the value has no counterpart, and coreDataPrediate() then gives up the condition.
// For listing states, -1 and 0 become 0, 10 and 11 become 10, and 1 to 4, 20 and 21 stay; 5, for
// example, gives nil.
Value LKRuleAtom::translateValue(const Value& value, const std::string& type) {
    if (type == "itemToListingState") {
        switch (value.int64Value()) {
            case -1:
            case 0:
                return Value(0LL);
            case 1:
            case 2:
            case 3:
            case 4:
            case 20:
            case 21:
                return Value(static_cast<long long>(value.int64Value()));
            case 10:
            case 11:
                return Value(10LL);
            default:
                return {};
        }
    }
    if (type == "storeCategoryIdentifier" || type == "startedAccountID") {
        LKRuleValueTranslation t;
        {
            // The callbacks are copied under the lock and called after it is released. The mutex
            // is not recursive, so a callback that came back to this table or its setters would
            // otherwise deadlock.
            std::lock_guard lock(translationMutex);
            t = valueTranslation();
        }
        const auto& f = type == "startedAccountID" ? t.accountIDForLK6AccountID : t.storeCategoryIdentifier;
        if (!f || !value.string()) return {};
        auto translated = f(*value.string());
        return translated ? Value(*translated) : Value();
    }
    // Unlike a value without a counterpart, an unknown translation type keeps the value as it is,
    // so the condition is still built.
    plat::logf("Could not find translation for translation type %@", type);
    return value;
}

// Looks up the atom's key in the table, settles the value and the key path, then picks a format by
// value type and criterion. Returning nullptr means that the condition cannot be expressed;
// LKRule::coreDataPrediate() then drops the whole rule. A key without a table entry is used
// directly as the key path.
SDBPredicatePtr LKRuleAtom::coreDataPrediate() const {
    const std::string atomKey = key.value_or("");
    const plat::Dictionary table = templatePropertyTranslations();
    auto found = table.find(atomKey);
    const plat::Dictionary* entry = found != table.end() ? found->second.dictionary() : nullptr;
    if (entryValue(entry, "unsupported").boolValue()) return nullptr;
    std::string predicateKeyPath = entryValue(entry, "predicateKeyPath").stringValue();
    if (predicateKeyPath.starts_with("transactionRefs")) {
        plat::logf("Temporary skipping predicate because no known translation exists (predicateKeyPath: %@)",
                   predicateKeyPath);
        return nullptr;
    }
    // The table may fix the value to compare with, whatever the atom holds. A translation type
    // takes precedence: it starts again from the atom's own value and replaces this one.
    Value compared = entryValue(entry, "evaluateValue");
    if (compared.isNil()) compared = value;
    if (std::string type = entryValue(entry, "translationType").stringValue(); !type.empty()) {
        compared = translateValue(value, type);
        if (compared.isNil()) {
            // The entry cannot be null here, because the non-empty type was read from it.
            plat::logf("Skipping predicate because no known translation for value exists (translation: %@)",
                       Value(*entry));
            return nullptr;
        }
    }
    const std::string keyPath = predicateKeyPath.empty() ? atomKey : predicateKeyPath;
    using P = SDBPredicate;
    // Relationships to many rows need a rule for the set. By default each member must satisfy the
    // condition; "anyPredicate" asks for one. With values 3 and 8 and "greater than 5", the
    // default fails because of 3, while the any form passes because of 8. Other criteria go on to
    // the single-value formats below.
    if (entryValue(entry, "toManyKeyPath").boolValue() &&
        (criterion == 2 || criterion == 3 || criterion == 6 || criterion == 7)) {
        const std::string count = countKeyPath(keyPath);
        bool any = entryValue(entry, "anyPredicate").boolValue();
        // "Each member is" is written as "no member is not", hence the opposite operator in every
        // format. That would also hold for an empty set, so the count must be above 0.
        static const char* const every[] = {"0 < %K AND !(ANY %K != %@)", "0 < %K AND !(ANY %K == %@)",
                                            "0 < %K AND !(ANY %K <= %@)", "0 < %K AND !(ANY %K >= %@)"};
        // The "not equal" form differs from its neighbours: it means that no member equals the
        // value, so an empty set passes too.
        static const char* const some[] = {"0 < %K AND ANY %K == %@", "0 == %K OR NONE %K == %@",
                                           "0 < %K AND ANY %K > %@", "0 < %K AND ANY %K < %@"};
        // Maps criteria 2, 3, 6 and 7 to slots 0 to 3; both format arrays must keep this order.
        int slot = criterion == 2 ? 0 : criterion == 3 ? 1 : criterion == 6 ? 2 : 3;
        return P::predicateWithFormat(any ? some[slot] : every[slot], count, keyPath, compared);
    }
    const std::string type = valueType.value_or("");
    if (type == "string" || type == "object") {
        switch (criterion) {
            case 0: return P::predicateWithFormat("%K CONTAINS[cd] %@", keyPath, compared);
            case 1: return P::predicateWithFormat("NOT(%K CONTAINS[cd] %@)", keyPath, compared);
            case 2: return P::predicateWithFormat("%K == %@", keyPath, compared);
            case 3: return P::predicateWithFormat("%K != %@", keyPath, compared);
            case 4: return P::predicateWithFormat("%K BEGINSWITH[cd] %@", keyPath, compared);
            case 5: return P::predicateWithFormat("%K ENDSWITH[cd] %@", keyPath, compared);
            default: return nullptr;
        }
    }
    if (type == "number" || type == "bool") {
        // Converts the value to the type the listing's property is compared as. The integer form
        // drops the fraction, so 12.9 compares as 12; the double form wins when both flags are
        // set.
        if (entryValue(entry, "doubleEvaluation").boolValue()) {
            compared = Value(compared.doubleValue());
        } else if (entryValue(entry, "integerEvaluation").boolValue()) {
            compared = Value(static_cast<long long>(compared.doubleValue()));
        }
        switch (criterion) {
            case 2: return P::predicateWithFormat("%K == %@", keyPath, compared);
            case 3: return P::predicateWithFormat("%K != %@", keyPath, compared);
            case 6: return P::predicateWithFormat("%K > %@", keyPath, compared);
            case 7: return P::predicateWithFormat("%K < %@", keyPath, compared);
            default: return nullptr;
        }
    }
    if (type == "date") {
        auto info = userInfo.find("dayLimit");
        int64_t days = info != userInfo.end() ? info->second.int64Value() : 0;
        // The moment is fixed when the predicate is built, so a predicate kept for later goes on
        // comparing with the old time. Rules with dates have to be built again to stay current;
        // containsDateAtom() finds them.
        plat::Date now = plat::Date::now();
        // Criteria 11 and 12 look back, 14 and 15 ahead. With a limit of 7 on 10 March, 11 accepts
        // 3 to 10 March and 14 accepts 10 to 17 March, both at the current clock time; 12 and 15
        // accept what lies outside those spans.
        plat::Date limit = addingDays(now, criterion == 11 || criterion == 12 ? -days : days);
        switch (criterion) {
            case 11: return P::predicateWithFormat("(%K >= %@) && (%K <= %@)", keyPath, limit, keyPath, now);
            case 12: return P::predicateWithFormat("(%K < %@) || (%K > %@)", keyPath, limit, keyPath, now);
            case 14: return P::predicateWithFormat("(%K >= %@) && (%K <= %@)", keyPath, now, keyPath, limit);
            case 15: return P::predicateWithFormat("(%K < %@) || (%K > %@)", keyPath, now, keyPath, limit);
            default: return nullptr;
        }
    }
    return nullptr;
}

// Tests the atom directly, without a predicate: the key is read from the object as it stands, with
// no translation of key or value. An object that offers neither key-value coding nor a dictionary
// leaves the value nil, which is then compared like any other.
bool LKRuleAtom::matchesObject(const Value& object) const {
    Value own;
    if (const auto* kvc = dynamic_cast<const sdb::KeyValueCoding*>(object.object() ? object.object()->get() : nullptr)) {
        own = kvc->valueForKey(key.value_or(""));
    } else if (const auto* d = object.dictionary()) {
        auto it = d->find(key.value_or(""));
        if (it != d->end()) own = it->second;
    }
    const std::string type = valueType.value_or("");
    if (type == "string") {
        std::string a = folded(own.stringValue()), b = folded(value.stringValue());
        switch (criterion) {
            case 0: return a.find(b) != std::string::npos;
            case 1: return a.find(b) == std::string::npos;
            case 2: return a == b;
            case 3: return a != b;
            case 4: return a.starts_with(b);
            case 5: return a.ends_with(b);
            default: return false;
        }
    }
    if (type == "number") {
        double a = own.doubleValue(), b = value.doubleValue();
        switch (criterion) {
            case 2: return a == b;
            case 3: return a != b;
            case 6: return a > b;
            case 7: return a < b;
            default: return false;
        }
    }
    if (type == "bool") {
        if (criterion == 2) return own.boolValue() == value.boolValue();
        if (criterion == 3) return own.boolValue() != value.boolValue();
        return false;
    }
    if (type == "object") {
        if (criterion == 2) return own == value;
        if (criterion == 3) return !(own == value);
        return false;
    }
    if (type == "date") {
        const auto* date = own.date();
        if (!date) return false;
        // The age is in seconds, positive for the past and negative for the future. A day here is
        // a fixed 86400 seconds, not a calendar day as in the predicate. With a limit of 2, a date
        // one day old has age 86400, within 172800, and meets 11; one three days old meets 12.
        // Here 12 takes only older dates and 15 only later ones.
        double age = plat::Date::now().timeIntervalSinceReferenceDate() - date->timeIntervalSinceReferenceDate();
        auto info = userInfo.find("dayLimit");
        double limit = static_cast<double>(info != userInfo.end() ? info->second.int64Value() : 0) * 86400;
        switch (criterion) {
            case 11: return age > 0 && age <= limit;
            case 12: return age > limit;
            case 14: return age < 0 && age >= -limit;
            case 15: return age < -limit;
            default: return false;
        }
    }
    plat::logf("code for atom value type not yet implemented");
    return false;
}

bool LKRuleAtom::isEqualToAtom(const LKRuleAtom& other) const {
    if (criterion != other.criterion || !(userInfo == other.userInfo)) return false;
    if (key != other.key || valueType != other.valueType) return false;
    // When one side is text, both are compared as text, so a number and a string that reads the
    // same count as equal.
    if (value.isString() || other.value.isString()) return value.stringValue() == other.value.stringValue();
    return value == other.value;
}

// Copies by archiving and reading back, so it carries over just what the coder methods write, and
// the atom's class must be in legacyArchiveClasses(). The atom must be owned by a shared_ptr;
// nullptr comes back when either step fails.
std::shared_ptr<LKRuleAtom> LKRuleAtom::copy() const {
    auto self = std::const_pointer_cast<LKRuleAtom>(std::static_pointer_cast<const LKRuleAtom>(shared_from_this()));
    auto data = plat::KeyedArchiver::archivedDataWithRootObject(Value(self));
    auto value = data ? plat::KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses()) : std::nullopt;
    return value ? value->objectAs<LKRuleAtom>() : nullptr;
}

// Translates the atoms one by one and joins them. One untranslatable atom gives up the whole rule,
// since leaving it out would change what the rule selects. The method is not const: atoms without
// a key are removed from the rule on the way.
SDBPredicatePtr LKRule::coreDataPrediate() {
    std::vector<SDBPredicatePtr> parts;
    std::vector<std::shared_ptr<LKRuleAtom>> keyless;
    for (const auto& atom : atoms) {
        if (!atom->key || atom->key->empty()) {
            keyless.push_back(atom);
            continue;
        }
        auto p = atom->coreDataPrediate();
        if (!p) return nullptr;
        parts.push_back(std::move(p));
    }
    // Removed after the loop, because erasing from atoms while iterating over it would invalidate
    // the iterators. When an atom above fails to translate, this line is not reached and the rule
    // stays as it was.
    for (const auto& atom : keyless) std::erase(atoms, atom);
    // A rule without usable atoms gives no predicate, and so matches nothing rather than
    // everything.
    if (parts.empty()) return nullptr;
    if (matchingType == 0) return SDBCompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
    if (matchingType == 1) return SDBCompoundPredicate::orPredicateWithSubpredicates(std::move(parts));
    qf::raiseInconsistency("Wrong matchingType");
}

// Goes through the translated predicate, not through the atoms' matchesObject(), so the object
// needs the translated key paths. The predicate is built anew at each call, which keeps date
// conditions current; a rule that cannot be translated matches nothing.
bool LKRule::matchesObject(const Value& object) {
    auto p = coreDataPrediate();
    return p && p->evaluateWithObject(object);
}

// Keeps the input order and any repeated objects.
plat::Array LKRule::matchingObjectsFromArray(const plat::Array& objects) {
    plat::Array out;
    for (const auto& o : objects) {
        if (matchesObject(o)) out.push_back(o);
    }
    return out;
}

bool LKRule::containsDateAtom() const {
    for (const auto& atom : atoms) {
        if (atom->valueType == std::optional<std::string>("date")) return true;
    }
    return false;
}

// The order of the atoms does not matter: with equal counts, each atom here needs an equal one
// somewhere in the other rule, so A, B equals B, A.
bool LKRule::isEqualToRule(const LKRule& other) const {
    if (atoms.size() != other.atoms.size()) return false;
    for (const auto& atom : atoms) {
        bool found = false;
        for (const auto& o : other.atoms) found = found || atom->isEqualToAtom(*o);
        if (!found) return false;
    }
    return true;
}

// Works like LKRuleAtom::copy(), through the archive, and relies on the decoders that
// LKRule::registerArchiveClasses() puts into the registry. Callers must expect nullptr.
std::shared_ptr<LKRule> LKRule::copy() const {
    auto self = std::const_pointer_cast<LKRule>(std::static_pointer_cast<const LKRule>(shared_from_this()));
    auto data = plat::KeyedArchiver::archivedDataWithRootObject(Value(self));
    auto value = data ? plat::KeyedUnarchiver::unarchivedRootObject(*data, lk6::legacyArchiveClasses()) : std::nullopt;
    return value ? value->objectAs<LKRule>() : nullptr;
}
