// Text blocks and mail templates: macro-name lookup, the groups found by identifier, the conversion of the old
// version's files (order, plain text from RTF, nothing for a missing file) and the built-in templates.
#include "model/organisation/LKTextBlockManager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKMailTemplate.h"
#include "model/organisation/LKMailTemplateManager.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKTextBlock.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

using plat::Value;
using lktest::LegacyStoreBuilder;

namespace {

class LKTextBlockManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
    }
    // The built-in templates are replaced through a static setter, so a replacement would outlive
    // its test; passing no value puts the shipped set back. An empty list means something else: no
    // built-in templates at all.
    void TearDown() override { LKMailTemplateManager::setBuiltInMailTemplatesForTesting(std::nullopt); }

    // Asks the store directly, since looking the group up through a manager would make it when it
    // is missing, and the count could not be 0.
    size_t groupsWithIdentifier(const char* identifier) {
        return store.context()
            ->fetchObjectsOfClass(LKOutlineGroup::classInfo(),
                                  SDBPredicate::predicateWithFormat("identifier == %@", std::string(identifier)))
            .size();
    }
    // Builds a template in the shape of the old archive: a dictionary whose message is RTF data.
    // The three pieces "Dear ", "buyer" and "," are handed over separately and have to come out as
    // the plain text "Dear buyer,".
    static Value legacyTemplate(const char* identifier, int64_t version, const char* title) {
        return Value(plat::Dictionary{{"identifier", Value(identifier)},
                                      {"version", Value(plat::Number::fromInt64(version))},
                                      {"title", Value(title)},
                                      {"subject", Value("Subject")},
                                      {"message", Value(LegacyStoreBuilder::rtfData("Dear ", "buyer", ","))}});
    }

    lktest::TempDir files;
    lktest::StoreFixture store;
};

}  // namespace

TEST_F(LKTextBlockManagerTest, MacroNamesAnswerTheMessage) {
    auto manager = LKTextBlockManager::create(store.context());
    auto group = manager->outlineGroupForTextBlocks();
    ASSERT_TRUE(group);
    auto block = LKTextBlock::create(store.context());
    block->setName("Shipping Info");
    block->setMessage("We ship fast.");
    group->addChild(block);

    // The space becomes an underscore, and the name is offered twice, once with its capitals and
    // once in lower case. A block without a name offers none.
    EXPECT_EQ(block->macroNames(), (std::vector<std::string>{"Shipping_Info", "shipping_info"}));
    EXPECT_EQ(LKTextBlock::create(store.context())->macroNames(), std::vector<std::string>{});
    EXPECT_EQ(manager->availableMacroNames(), (std::vector<std::string>{"Shipping_Info", "shipping_info"}));
    EXPECT_EQ(manager->valueForKey("Shipping_Info"), "We ship fast.");
    EXPECT_EQ(manager->valueForKey("shipping_info"), "We ship fast.");
    // The raw name with its space is not a macro name. An unknown key gives a fixed text, not an
    // empty answer, so a mistyped macro can be noticed.
    EXPECT_EQ(manager->valueForKey("Shipping Info"), "Unknown text snippet");
    // The group is found again by its identifier, not made twice.
    EXPECT_EQ(manager->outlineGroupForTextBlocks()->uuid(), group->uuid());
    EXPECT_EQ(groupsWithIdentifier(kLKTextBlocksOutlineGroupName), 1u);
    EXPECT_THROW(LKTextBlockManager::create(nullptr), qf::InternalInconsistency);
}

TEST_F(LKTextBlockManagerTest, OldTextBlockFileBecomesPlainTextBlocksInOrderEachTimeItIsConverted) {
    LegacyStoreBuilder::writeSampleTextFiles(files.path());
    std::string path = files.file("Textblocks.lkTextblocks");
    LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(path, store.context());
    // Converting again does not look for blocks already present: it adds the two blocks of the
    // file a second time to the same group, giving four in the order 1, 2, 1, 2.
    LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(path, store.context());

    // Reading back after reopening shows that the conversion itself saved the blocks, their
    // parents and the group.
    store.reopen();
    auto manager = LKTextBlockManager::create(store.context());
    auto group = manager->outlineGroupForTextBlocks();
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& block : manager->textBlocksFromOutlineGroup()) {
        found.emplace_back(block->name().value_or("(nil)"), block->message().value_or("(nil)"));
        EXPECT_EQ(block->parentGroupUUID(), group->uuid());
        EXPECT_EQ(store.context()->referenceCountForStorageKey(block->storageKey()), 1);
    }
    const std::pair<std::string, std::string> sample[] = {{"Shipping Info", "We ship within two days."},
                                                          {"Thank You", "Thanks for your purchase!"}};
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{sample[0], sample[1], sample[0], sample[1]}));
}

TEST_F(LKTextBlockManagerTest, MissingOrUnreadableFilesConvertNothing) {
    LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(files.file("missing"), store.context());
    LKMailTemplateManager::convertArchiverFileAtPathToDatabaseContext(files.file("missing"), store.context());
    // Not even the group is made for a missing file, so a store without old files is not left with
    // empty groups.
    EXPECT_EQ(groupsWithIdentifier(kLKTextBlocksOutlineGroupName), 0u);
    EXPECT_EQ(groupsWithIdentifier(kLKMailTemplatesOutlineGroupName), 0u);

    // Two ways to fail: the first file begins like an archive but cannot be read on, the second is
    // a readable archive whose entry is a string where a dictionary is expected. Both leave no
    // blocks behind.
    std::ofstream(files.file("garbage")) << "streamtyped but not really";
    LegacyStoreBuilder::writeLegacyArchiveFile(files.file("strings"), plat::Array{Value("not a dictionary")});
    for (const char* name : {"garbage", "strings"}) {
        SCOPED_TRACE(name);
        LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(files.file(name), store.context());
        EXPECT_TRUE(LKTextBlockManager::create(store.context())->textBlocksFromOutlineGroup().empty());
    }
}

TEST_F(LKTextBlockManagerTest, ConvertingIntoAStoreAtAPathLeavesItClosedWithTheTemplates) {
    LegacyStoreBuilder::writeSampleTextFiles(files.path());
    std::string db = files.file("Converted.leveldb");
    LKMailTemplateManager::convertArchiverFileAtPathToDBAtPath(files.file("Templates.lkMailTemplate"), db);

    // LevelDB lets a database be opened only once at a time, so this succeeds only if the
    // conversion has closed its own context.
    auto context = SDBContext::create(db);
    ASSERT_TRUE(context);
    // Listing the templates adds the built-in ones, so an empty set keeps the converted template
    // as the only result. It has to be in place before mailTemplatesFromOutlineGroup() runs.
    LKMailTemplateManager::setBuiltInMailTemplatesForTesting(std::vector<Value>{});
    auto templates = LKMailTemplateManager::create(context)->mailTemplatesFromOutlineGroup();
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0]->identifier(), "payment-reminder");
    EXPECT_EQ(templates[0]->version(), 2);
    EXPECT_EQ(templates[0]->title(), "Payment reminder");
    EXPECT_EQ(templates[0]->subject(), "Your purchase");
    EXPECT_EQ(templates[0]->message(), "Please pay soon.");
    context->closeDatabase();
}

TEST_F(LKTextBlockManagerTest, BuiltInTemplatesAreAddedOnceUnlessTheGroupHasTheVersion) {
    auto manager = LKMailTemplateManager::create(store.context());
    auto group = manager->outlineGroupForMailTemplates();
    for (auto [identifier, version] : {std::pair{"same", 2}, std::pair{"newer", 5}, std::pair{"older", 1}}) {
        auto present = manager->templateFromLegacyTemplate(legacyTemplate(identifier, version, "stored"));
        group->addChild(present);
    }
    // A built-in template is added unless the group has the same identifier in the same or a
    // higher version. Here 2 against 2 and 3 against 5 are skipped, 2 against 1 is added, and so
    // is the unknown identifier. The older stored template stays, so the group then holds "older"
    // twice, in versions 1 and 2.
    LKMailTemplateManager::setBuiltInMailTemplatesForTesting(std::vector<Value>{
        legacyTemplate("same", 2, "built-in"), legacyTemplate("newer", 3, "built-in"),
        legacyTemplate("older", 2, "built-in"), legacyTemplate("absent", 1, "built-in")});

    auto summary = [](const std::vector<std::shared_ptr<LKMailTemplate>>& templates) {
        std::vector<std::string> out;
        for (const auto& t : templates)
            out.push_back(t->identifier().value_or("") + " " + std::to_string(t->version()) + " " +
                          t->title().value_or(""));
        return out;
    };
    const std::vector<std::string> expected = {"same 2 stored",     "newer 5 stored",     "older 1 stored",
                                               "older 2 built-in", "absent 1 built-in"};
    // The manager adds the built-in templates on the first listing, not when it is made, and the
    // flag marks that as done.
    EXPECT_FALSE(manager->didAddBuiltInTemplates());
    EXPECT_EQ(summary(manager->mailTemplatesFromOutlineGroup()), expected);
    EXPECT_TRUE(manager->didAddBuiltInTemplates());
    EXPECT_EQ(summary(manager->mailTemplatesFromOutlineGroup()), expected);  // once per manager
    // Index 3 is the added "older 2 built-in" entry, whose RTF message must have been turned into
    // plain text.
    EXPECT_EQ(manager->mailTemplatesFromOutlineGroup()[3]->message(), "Dear buyer,");
}

TEST_F(LKTextBlockManagerTest, ShippedBuiltInTemplatesArriveAsPlainText) {
    auto builtIn = LKMailTemplateManager::builtInMailTemplates();
    ASSERT_TRUE(builtIn);
    auto templates = LKMailTemplateManager::create(store.context())->mailTemplatesFromOutlineGroup();
    ASSERT_EQ(templates.size(), builtIn->size());
    ASSERT_FALSE(templates.empty());
    for (const auto& t : templates) {
        SCOPED_TRACE(t->identifier().value_or("(nil)"));
        EXPECT_TRUE(t->identifier() && t->title() && t->subject());
        EXPECT_EQ(t->version(), 1);
        ASSERT_TRUE(t->message());
        // RTF control words begin with a backslash, so one left in the message would mean markup
        // that was not converted. The blank line before the closing shows that paragraph breaks
        // came through as line feeds.
        EXPECT_EQ(t->message()->find('\\'), std::string::npos) << *t->message();
        EXPECT_NE(t->message()->find("\n\nKind regards"), std::string::npos) << *t->message();
    }
}

// Files laid out as the old platform's archiver wrote them (mutable classes, keys shared by identity, numbers with
// their C-string type), made without our writer by tests/fixtures/legacy/make_fixtures.py.
TEST_F(LKTextBlockManagerTest, FilesWrittenByTheOldPlatformArriveAsRecords) {
    // The fixtures lie beside the resources folder and are reached through ".." from it. Without
    // LK_RESOURCES_DIR the path is relative to the working directory, which then has to be the one
    // that holds resources.
    const std::string fixtures =
        std::string(getenv("LK_RESOURCES_DIR") ? getenv("LK_RESOURCES_DIR") : "resources") + "/../tests/fixtures/legacy/";
    LKTextBlockManager::convertArchiverFileAtPathToDatabaseContext(fixtures + "Textblocks.lkTextblocks", store.context());
    LKMailTemplateManager::setBuiltInMailTemplatesForTesting(std::vector<Value>{});
    LKMailTemplateManager::convertArchiverFileAtPathToDatabaseContext(fixtures + "Templates.lkMailTemplate",
                                                                     store.context());

    store.reopen();
    std::vector<std::pair<std::string, std::string>> blocks;
    for (const auto& block : LKTextBlockManager::create(store.context())->textBlocksFromOutlineGroup()) {
        blocks.emplace_back(block->name().value_or("(nil)"), block->message().value_or("(nil)"));
    }
    // The third block has no text: it is kept, and its message stays without a value, which
    // "(nil)" tells apart from an empty string.
    EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::string>>{{"Shipping Info", "We ship within two days."},
                                                                        {"Thank You", "Thanks for your purchase!"},
                                                                        {"No text", "(nil)"}}));
    std::vector<std::tuple<std::string, int64_t, std::string, std::string>> templates;
    for (const auto& t : LKMailTemplateManager::create(store.context())->mailTemplatesFromOutlineGroup()) {
        templates.emplace_back(t->identifier().value_or("(nil)"), t->version(), t->title().value_or("(nil)"),
                               t->message().value_or("(nil)"));
    }
    // 70000 does not fit into 16 bits, whose unsigned limit is 65535, so the version must be read
    // at a greater width. The title checks text outside ASCII.
    EXPECT_EQ(templates, (std::vector<std::tuple<std::string, int64_t, std::string, std::string>>{
                             {"payment-reminder", 2, "Payment reminder", "Please pay soon."},
                             {"big-version", 70000, "Gr\u00fc\u00dfe", "Hello"}}));
}
