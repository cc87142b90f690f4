// The selection rule of an old smart group, as its keyed archive holds it: a matching type and a list of atoms.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/SDBKeyValueCoding.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"

/// One condition of a rule: value type, criterion code, key, user information and the value compared with.
class LKRuleAtom : public plat::Object, public sdb::KeyValueCoding, public plat::KeyedCoding {
public:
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

    /// Adds the decoders of "LKRule" and "LKRuleAtom" (keys "matchingType", "atoms"; "valueType", "criterion",
    /// "key", "userInfo", "value").
    static void registerArchiveClasses(plat::KeyedClassRegistry& registry);
};
