// The selection rule of an old smart group, as its keyed archive holds it: a matching type and a list of atoms.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"

/// Translations of old rule values that need the importer's knowledge; the importer installs them. Without one,
/// a value of that kind cannot be translated (its condition, and so its rule, gives no predicate).
struct LKRuleValueTranslation {
    /// The new account ID of an old one (accountIDForLK6AccountID:).
    std::function<std::optional<std::string>(const std::string& lk6AccountID)> accountIDForLK6AccountID;
    /// An old store category identifier with its account mapped to the new one.
    std::function<std::optional<std::string>(const std::string& identifier)> storeCategoryIdentifier;
};

/// One condition of a rule: value type, criterion code, key, user information and the value compared with.
class LKRuleAtom : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    /// ruleAtomWithKey:valueType:value:criterion:
    static std::shared_ptr<LKRuleAtom> ruleAtomWithKey(std::string key, std::string valueType, plat::Value value,
                                                       int64_t criterion);
    /// The criteria a value type allows; REQUIRES: a known type ("don't know allowed criteria for value type %@").
    static std::vector<int64_t> allowedCriteriaForValueType(const std::string& valueType);
    /// The bundle resource "TemplatePropertyTranslations" (plist), loaded once; empty when it is missing.
    static plat::Dictionary templatePropertyTranslations();
    /// Replaces the table (for a caller that brings its own, and for tests).
    static void setTemplatePropertyTranslations(plat::Dictionary table);
    /// Installs the translations of account and store category values (the importer does, once, at start-up).
    static void setValueTranslation(LKRuleValueTranslation translation);
    /// The condition as a predicate over the new listing's key paths; nullptr when it cannot be expressed.
    /// coreDataPrediate
    SDBPredicatePtr coreDataPrediate() const;
    /// translateValue:forTranslationType: (nil when the value has no translation)
    static plat::Value translateValue(const plat::Value& value, const std::string& translationType);
    /// The old evaluation against an object's values. REQUIRES: a known value type. matchesObject:
    bool matchesObject(const plat::Value& object) const;
    bool isEqualToAtom(const LKRuleAtom& other) const;
    /// copyWithZone: (through a keyed archive)
    std::shared_ptr<LKRuleAtom> copy() const;

    std::vector<std::string> archivedClassNames() const override { return {"LKRuleAtom", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    std::string className() const override { return "LKRuleAtom"; }
    plat::Value valueForKey(std::string_view key) const override;
    std::optional<std::string> valueType;
    int64_t criterion = 0;
    std::optional<std::string> key;
    plat::Dictionary userInfo;
    plat::Value value;
};

class LKRule : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
    std::vector<std::string> archivedClassNames() const override { return {"LKRule", "NSObject"}; }
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    std::string className() const override { return "LKRule"; }
    plat::Value valueForKey(std::string_view key) const override;
    /// 0: all atoms must hold (AND); 1: any atom (OR).
    int32_t matchingType = 0;
    std::vector<std::shared_ptr<LKRuleAtom>> atoms;

    void addAtom(std::shared_ptr<LKRuleAtom> atom) { atoms.push_back(std::move(atom)); }
    void removeAtom(const std::shared_ptr<LKRuleAtom>& atom) { std::erase(atoms, atom); }
    void setMatchingType(int32_t type) { matchingType = type; }
    /// Nothing to clear: the rule keeps no predicate between calls, so an edited atom and a date window that moves
    /// with the clock are seen by the next coreDataPrediate. didEditAtom
    void didEditAtom() {}
    const std::vector<std::shared_ptr<LKRuleAtom>>& allAtoms() const { return atoms; }
    void setAllAtoms(std::vector<std::shared_ptr<LKRuleAtom>> list) { atoms = std::move(list); }
    /// The atoms' predicates joined by AND (matching type 0) or OR (1), always as a compound; nullptr when an atom
    /// has none or no atom has a key. Atoms without key are removed from the rule. REQUIRES: matching type 0 or 1
    /// ("Wrong matchingType"). coreDataPrediate
    SDBPredicatePtr coreDataPrediate();
    /// The predicate evaluated with the object (NO without a predicate). matchesObject:
    bool matchesObject(const plat::Value& object);
    /// matchingObjectsFromArray:
    plat::Array matchingObjectsFromArray(const plat::Array& objects);
    bool containsDateAtom() const;
    /// Same number of atoms, each equal to some atom of the other (the matching type is not compared).
    bool isEqualToRule(const LKRule& other) const;
    /// copyWithZone: (through a keyed archive)
    std::shared_ptr<LKRule> copy() const;

    /// Adds the decoders of "LKRule" and "LKRuleAtom" (keys "matchingType", "atoms"; "valueType", "criterion",
    /// "key", "userInfo", "value").
    static void registerArchiveClasses(plat::KeyedClassRegistry& registry);
};
