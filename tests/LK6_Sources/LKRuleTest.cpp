// Rules of old smart groups as predicates: translated key paths and values, compound forms, dates, to-many
// conditions, conditions that cannot be expressed, and the older archived form of state conditions.
#include "LK6_Sources/LKRule.h"

#include <gtest/gtest.h>

#include "LK6_Sources/LKLegacyArchiveClasses.h"
#include "LK6_Sources/LKSmartGroup.h"
#include "tests/support/LegacyArchiveBuilder.h"

using namespace plat;

namespace {

// Turns conditions of old smart groups into predicates and evaluates them on plain dictionaries.
// An atom looks up its key in a translation table, which can change the key path, convert the
// value or rule the condition out; a rule then joins the predicates of its atoms, and a smart
// group hands out the predicate of its rule. The table and the value translation are static state
// of LKRuleAtom, so they are installed before each test and cleared after it. Further tests cover
// archived atoms and copies.
class LKRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry says how one atom key is translated. Without predicateKeyPath the atom's own
        // key serves as the path, as with quantity; a key with no entry, such as sku, is used
        // unchanged with its value.
        LKRuleAtom::setTemplatePropertyTranslations(Dictionary{
            {"title", Value(Dictionary{{"predicateKeyPath", Value("listingTitle")}})},
            {"quantity", Value(Dictionary{{"integerEvaluation", Value(true)}})},
            {"price", Value(Dictionary{{"doubleEvaluation", Value(true)}})},
            {"itemState", Value(Dictionary{{"predicateKeyPath", Value("state")}, {"translationType", Value("itemToListingState")}})},
            {"lotSize", Value(Dictionary{{"unsupported", Value(true)}})},
            {"buyers", Value(Dictionary{{"predicateKeyPath", Value("transactionRefs.userID")}})},
            {"account", Value(Dictionary{{"translationType", Value("startedAccountID")}})},
            {"fixedPrice", Value(Dictionary{{"evaluateValue", Value(1)}})},
            {"tags", Value(Dictionary{{"predicateKeyPath", Value("pictures.tag")}, {"toManyKeyPath", Value(true)},
                                      {"anyPredicate", Value(true)}})},
            {"sizes", Value(Dictionary{{"predicateKeyPath", Value("variations.size")}, {"toManyKeyPath", Value(true)}})},
        });
    }
    // Both settings outlive the fixture object, so an account translation installed by one test
    // would otherwise reach the next.
    void TearDown() override {
        LKRuleAtom::setTemplatePropertyTranslations({});
        LKRuleAtom::setValueTranslation({});
    }
    // The matching type decides how the atoms are joined: 1 accepts a match of any atom, and an
    // unknown number such as 7 throws once the predicate is built.
    static std::shared_ptr<LKRule> rule(std::vector<std::shared_ptr<LKRuleAtom>> atoms, int32_t matching = 0) {
        auto r = std::make_shared<LKRule>();
        r->setAllAtoms(std::move(atoms));
        r->setMatchingType(matching);
        return r;
    }
    static SDBPredicatePtr p(std::string_view format, const std::vector<Value>& args) {
        return SDBPredicate::predicateWithFormatList(format, args);
    }
};

TEST_F(LKRuleTest, AtomsBecomePredicatesOverTranslatedKeyPaths) {
    struct Case {
        const char* what;
        std::shared_ptr<LKRuleAtom> atom;
        SDBPredicatePtr expected;  // nullptr: no predicate
    };
    // The fourth argument is the criterion, whose meaning can be read from the expected formats: 4
    // is a prefix, 1 a negated substring, 6 greater, 7 less, 2 equal and 3 unequal. Integer
    // evaluation cuts 3.7 to 3, and evaluateValue replaces the atom's true by 1. The cases with
    // nullptr must give no predicate, not one that matches nothing.
    const Case cases[] = {
        {"own key without entry", LKRuleAtom::ruleAtomWithKey("sku", "string", Value("La"), 4),
         p("%K BEGINSWITH[cd] %@", {Value("sku"), Value("La")})},
        {"translated key path", LKRuleAtom::ruleAtomWithKey("title", "string", Value("lamp"), 1),
         p("NOT(%K CONTAINS[cd] %@)", {Value("listingTitle"), Value("lamp")})},
        {"integer evaluation", LKRuleAtom::ruleAtomWithKey("quantity", "number", Value(3.7), 6),
         p("%K > %@", {Value("quantity"), Value(3)})},
        {"double evaluation", LKRuleAtom::ruleAtomWithKey("price", "number", Value(2), 7),
         p("%K < %@", {Value("price"), Value(2.0)})},
        {"state 11 becomes 10", LKRuleAtom::ruleAtomWithKey("itemState", "object", Value(11), 2),
         p("%K == %@", {Value("state"), Value(10)})},
        {"evaluate value", LKRuleAtom::ruleAtomWithKey("fixedPrice", "bool", Value(true), 3),
         p("%K != %@", {Value("fixedPrice"), Value(1)})},
        {"state without translation", LKRuleAtom::ruleAtomWithKey("itemState", "object", Value(5), 2), nullptr},
        {"unsupported", LKRuleAtom::ruleAtomWithKey("lotSize", "number", Value(1), 2), nullptr},
        {"sales are skipped", LKRuleAtom::ruleAtomWithKey("buyers", "string", Value("anna"), 0), nullptr},
        {"no account translation installed", LKRuleAtom::ruleAtomWithKey("account", "string", Value("old"), 2), nullptr},
        {"criterion the type does not allow", LKRuleAtom::ruleAtomWithKey("sku", "number", Value(1), 0), nullptr},
        {"unknown type", LKRuleAtom::ruleAtomWithKey("sku", "colour", Value(1), 2), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = c.atom->coreDataPrediate();
        if (!c.expected) {
            // The streamed text is evaluated only if the expectation fails, so the null pointer of
            // the normal case is not followed.
            EXPECT_FALSE(made) << made->predicateFormat();
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->isEqualTo(*c.expected)) << made->predicateFormat() << " vs " << c.expected->predicateFormat();
    }
    // The same account atom gave no predicate in the table above, because no translation was
    // installed. With this one "old" becomes "new-old" and the condition can be expressed.
    LKRuleValueTranslation translation;
    translation.accountIDForLK6AccountID = [](const std::string& old) { return std::optional<std::string>("new-" + old); };
    LKRuleAtom::setValueTranslation(translation);
    auto account = LKRuleAtom::ruleAtomWithKey("account", "string", Value("old"), 2)->coreDataPrediate();
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->isEqualTo(*p("%K == %@", {Value("account"), Value("new-old")})));
}

TEST_F(LKRuleTest, RulesJoinTheirAtomsAndDropKeylessOnes) {
    auto one = rule({LKRuleAtom::ruleAtomWithKey("sku", "string", Value("A"), 2)});
    auto single = one->coreDataPrediate();
    ASSERT_TRUE(single);
    ASSERT_TRUE(single->asCompound()) << "a compound even for one atom";
    EXPECT_TRUE(single->evaluateWithObject(Value(Dictionary{{"sku", Value("A")}})));

    auto keyless = rule({LKRuleAtom::ruleAtomWithKey("", "string", Value("x"), 0),
                         LKRuleAtom::ruleAtomWithKey("", "number", Value(1), 2)});
    EXPECT_FALSE(keyless->coreDataPrediate());
    // Building the predicate changes the rule itself, so the atoms are counted only after the
    // call.
    EXPECT_TRUE(keyless->allAtoms().empty()) << "atoms without key are removed";

    auto either = rule({LKRuleAtom::ruleAtomWithKey("sku", "string", Value("A"), 2),
                        LKRuleAtom::ruleAtomWithKey("", "string", Value("x"), 0),
                        LKRuleAtom::ruleAtomWithKey("quantity", "number", Value(2), 6)},
                       1);
    auto orPredicate = either->coreDataPrediate();
    ASSERT_TRUE(orPredicate);
    // The SKU differs in both objects, so quantity decides: 5 is greater than 2 and matches, 1 is
    // not. The keyless atom between the two has no say.
    EXPECT_TRUE(orPredicate->evaluateWithObject(Value(Dictionary{{"sku", Value("B")}, {"quantity", Value(5)}})));
    EXPECT_FALSE(orPredicate->evaluateWithObject(Value(Dictionary{{"sku", Value("B")}, {"quantity", Value(1)}})));
    EXPECT_EQ(either->allAtoms().size(), 2u);

    // State 5 has no translation. Unlike a keyless atom, such a condition is not dropped: the SKU
    // condition alone would match more than the whole rule does.
    auto broken = rule({LKRuleAtom::ruleAtomWithKey("sku", "string", Value("A"), 2),
                        LKRuleAtom::ruleAtomWithKey("itemState", "object", Value(5), 2)});
    EXPECT_FALSE(broken->coreDataPrediate()) << "one condition without predicate: none for the rule";
    EXPECT_THROW(rule({LKRuleAtom::ruleAtomWithKey("sku", "string", Value("A"), 2)}, 7)->coreDataPrediate(),
                 qf::InternalInconsistency);

    auto group = LKSmartGroup::initWithTitle("Lamps");
    group->rule = rule({LKRuleAtom::ruleAtomWithKey("title", "string", Value("lamp"), 0)});
    ASSERT_TRUE(group->predicate());
    // The object has listingTitle and no title, so a match shows that the group's predicate went
    // through the translation table. Upper and lower case do not matter.
    EXPECT_TRUE(group->predicate()->evaluateWithObject(Value(Dictionary{{"listingTitle", Value("Brass Lamp")}})));
}

TEST_F(LKRuleTest, DateWindowsAndToManyConditions) {
    // A date window has no value of its own; its length in days comes from userInfo. Criterion 14
    // with 3 days accepts dates from now to three days ahead: one day ahead matches, four days
    // ahead or one day ago do not.
    auto soon = LKRuleAtom::ruleAtomWithKey("endTime", "date", Value(), 14);
    soon->userInfo["dayLimit"] = Value(3);
    auto predicate = soon->coreDataPrediate();
    ASSERT_TRUE(predicate);
    // Read after the predicate was built, but the tested offsets lie at least a day from the
    // window's edges, so the time in between does not matter.
    const double day = 86400, now = Date::now().timeIntervalSinceReferenceDate();
    auto at = [&](double offset) { return Value(Dictionary{{"endTime", Value(Date(now + offset))}}); };
    EXPECT_TRUE(predicate->evaluateWithObject(at(day)));
    EXPECT_FALSE(predicate->evaluateWithObject(at(4 * day)));
    EXPECT_FALSE(predicate->evaluateWithObject(at(-day)));
    // Criterion 12 looks back beyond the limit: four days ago is older than three days and
    // matches, one day ago does not.
    auto past = LKRuleAtom::ruleAtomWithKey("endTime", "date", Value(), 12);
    past->userInfo["dayLimit"] = Value(3);
    EXPECT_TRUE(past->coreDataPrediate()->evaluateWithObject(at(-4 * day)));
    EXPECT_FALSE(past->coreDataPrediate()->evaluateWithObject(at(-day)));

    // With anyPredicate, unequal means that no picture has the tag. Blue and red together fail
    // because of red, even though blue by itself differs.
    auto notTagged = LKRuleAtom::ruleAtomWithKey("tags", "string", Value("red"), 3)->coreDataPrediate();
    ASSERT_TRUE(notTagged);
    auto pictures = [](std::vector<const char*> tags) {
        Array list;
        for (const char* t : tags) list.emplace_back(Dictionary{{"tag", Value(t)}});
        return Value(Dictionary{{"pictures", Value(list)}});
    };
    EXPECT_TRUE(notTagged->evaluateWithObject(pictures({}))) << "an empty relationship matches";
    EXPECT_TRUE(notTagged->evaluateWithObject(pictures({"blue"})));
    EXPECT_FALSE(notTagged->evaluateWithObject(pictures({"blue", "red"})));

    // Without anyPredicate the condition must hold for every element, so L and M together fail. An
    // empty relationship fails as well, the opposite of the tags above.
    auto allLarge = LKRuleAtom::ruleAtomWithKey("sizes", "string", Value("L"), 2)->coreDataPrediate();
    ASSERT_TRUE(allLarge);
    auto variations = [](std::vector<const char*> sizes) {
        Array list;
        for (const char* s : sizes) list.emplace_back(Dictionary{{"size", Value(s)}});
        return Value(Dictionary{{"variations", Value(list)}});
    };
    EXPECT_FALSE(allLarge->evaluateWithObject(variations({}))) << "every element, of a non-empty relationship";
    EXPECT_TRUE(allLarge->evaluateWithObject(variations({"L", "L"})));
    EXPECT_FALSE(allLarge->evaluateWithObject(variations({"L", "M"})));
}

TEST_F(LKRuleTest, ArchivesCopiesAndTheOlderStateForm) {
    QFError error;
    // The older form names the state by a string under the key "state". Decoding already rewrites
    // key, type and value, so the rest of the code sees only itemState with a number.
    auto older = KeyedUnarchiver::unarchivedRootObject(
        *KeyedArchiver::archivedDataWithRootObject(lktest::LegacyArchivedObject::make(
            "LKRuleAtom", {{"key", Value("state")}, {"valueType", Value("string")}, {"value", Value("auctionItem")},
                           {"criterion", Value(2)}})),
        lk6::legacyArchiveClasses(), &error);
    ASSERT_TRUE(older) << error.text();
    auto atom = older->objectAs<LKRuleAtom>();
    ASSERT_TRUE(atom);
    EXPECT_EQ(atom->key, std::optional<std::string>("itemState"));
    EXPECT_EQ(atom->valueType, std::optional<std::string>("object"));
    EXPECT_EQ(atom->value.int64Value(), 11);

    auto original = rule({LKRuleAtom::ruleAtomWithKey("sku", "string", Value("A"), 2), atom}, 1);
    auto copy = original->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->matchingType, 1);
    EXPECT_TRUE(copy->isEqualToRule(*original));
    // Equality compares contents, so it held for two separate rules; changing one criterion in the
    // copy must break it and leave the original as it was.
    copy->allAtoms()[0]->criterion = 3;
    EXPECT_FALSE(copy->isEqualToRule(*original)) << "the copy shares no atom";
    EXPECT_FALSE(original->containsDateAtom());
    // These lists explain the refused case above: criterion 0 is not allowed for numbers, so that
    // atom gave no predicate.
    EXPECT_EQ(LKRuleAtom::allowedCriteriaForValueType("number"), (std::vector<int64_t>{2, 3, 6, 7}));
    // Asking for the criteria of an unknown type throws, whereas an atom of such a type just gives
    // no predicate.
    EXPECT_THROW(LKRuleAtom::allowedCriteriaForValueType("colour"), qf::InternalInconsistency);
}

}  // namespace
