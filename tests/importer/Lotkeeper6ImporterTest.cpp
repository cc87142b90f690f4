// The complete-import driver in process: progress values and their order, the reply on each road, tear-down after a
// failed call, the log markers with logging on and off, and the preconditions of the protocol methods.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "QFKit/NSURL+QFExtensions.h"
#include "QFKit/QFXattrEditor.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "importer/LKImportLock.h"
#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKEbayMessage.h"
#include "model/organisation/LKMailTemplate.h"
#include "model/organisation/LKMailTemplateManager.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKTextBlock.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "LK6_Sources/LKManagedObject.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyObjectContext.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/importer/ProgressRecorder.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/importer/StderrRecorder.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using plat::Value;

namespace {

using RecordingProxy = lktest::ProgressRecorder;

// Answers what the test sets; counts the preparations.
class FakePreparation : public imp::OldStorePreparation {
public:
    // A success flag and an error give three old-store situations: ok is a store that can be read,
    // not ok with an error set is a store that is there but cannot be opened, and not ok without
    // an error is no old store.
    FakePreparation(bool ok, QFError error, std::string store = "/old/Lotkeeper.sqlite")
        : ok_(ok), error_(std::move(error)), store_(std::move(store)) {}
    std::optional<std::string> lk6DatabasePath() override {
        // `||` binds tighter than `?:`, so a path comes back for a usable store and for one that
        // fails with an error. Only a plain false with no error gives nullopt.
        return ok_ || error_.isSet() ? std::optional<std::string>(store_) : std::nullopt;
    }
    bool prepareAuctionDataManager(Lotkeeper6Importer& importer, QFError* error) override {
        EXPECT_TRUE(importer.dataManager());  // the store is set up before the old one is prepared
        // With error_ unset the failure passes on an unset error, so the reply has to carry no
        // error either. The failed-preparation test relies on that.
        if (!ok_) QFSetError(error, error_);
        return ok_;
    }

private:
    bool ok_;
    QFError error_;
    // The files the importer reads beside the old store are looked for relative to this path, so
    // tests that need them put a folder of their own here.
    std::string store_;
};

// `called` separates "replied with nothing" from "did not reply": a failed import can reply with
// no folder, no journal and an unset error, which otherwise equals a fresh Reply.
struct Reply {
    bool called = false;
    std::optional<plat::Data> bookmark;
    std::shared_ptr<LKImporterJournal> journal;
    QFError error;
};

// Runs a real importer against a faked old store, with its data, temporary and defaults locations
// all redirected into one folder per test. A test picks a preparation first, then calls
// importComplete() and examines the reply, the recorder and the folder.
class Lotkeeper6ImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Imports make their folder inside TMPDIR and fail if it does not exist, so it has to be
        // there before the first one.
        std::filesystem::create_directories(dir_.file("tmp"));
        importer_->setRemoteObjectProxyProvider([this] { return proxy_; });
    }

    // The fake stays in the importer until another replaces it, so several imports in a row may
    // run on one prepare().
    void prepare(bool ok, QFError error = {}) {
        importer_->setOldStorePreparation(std::make_unique<FakePreparation>(ok, std::move(error)));
    }
    void prepareWithStoreAt(const std::string& store) {
        importer_->setOldStorePreparation(std::make_unique<FakePreparation>(true, QFError(), store));
    }

    // Works only because the importer replies before its call returns: the callback writes to the
    // local r by reference, and r.called is checked straight after.
    Reply importComplete(const Value& mapping = Value()) {
        Reply r;
        importer_->importCompleteDatabaseWithAccountIDMapping(
            mapping, [&](std::optional<plat::Data> bookmark, std::shared_ptr<LKImporterJournal> journal, QFError e) {
                // Must come before the assignment, which sets called to true and would hide a
                // second reply.
                EXPECT_FALSE(r.called) << "replied twice";
                r = Reply{true, std::move(bookmark), std::move(journal), std::move(e)};
            });
        EXPECT_TRUE(r.called);
        return r;
    }

    // Declared first because the initialisers below ask it for paths. Members are destroyed in
    // reverse order, so the importer goes while the redirected environment still stands, and the
    // folder goes last.
    lktest::TempDir dir_;
    lktest::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    lktest::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};  // import folders go with the test's folder
    lktest::ScopedDefaultsFile defaults_{dir_.file("defaults.plist")};
    std::shared_ptr<RecordingProxy> proxy_ = std::make_shared<RecordingProxy>();
    std::shared_ptr<Lotkeeper6Importer> importer_ = std::make_shared<Lotkeeper6Importer>();
};

}  // namespace

// Follows one import from progress through reply to the closed store on disk, then runs another on
// the same importer to show that the first left nothing behind that blocks it.
TEST_F(Lotkeeper6ImporterTest, CompleteImportSendsEachStepThenOneAndRepliesWithTheFolder) {
    prepare(true);
    Reply r = importComplete(Value(plat::Dictionary{{"NEW", plat::Array{"OLD"}}}));
    ASSERT_TRUE(r.bookmark);
    auto folder = URLByResolvingSecurityScopedBookmarkData(*r.bookmark);
    ASSERT_TRUE(folder);
    EXPECT_EQ(std::filesystem::path(*folder).parent_path(), std::filesystem::path(plat::temporaryDirectory()));
    // The mask drops special bits such as setgid, which a parent folder can pass on, and leaves
    // the nine access bits: they must be exactly rwx for the owner and nothing for group or
    // others.
    EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_TRUE(r.journal);
    EXPECT_TRUE(r.journal->isEmpty());
    EXPECT_FALSE(r.error.isSet());

    std::vector<double> expected;
    // Eleven parts, the last being the finish: step 1 reports 1/11 (about 0.09) and step 10
    // reports 10/11 (about 0.91). The doubles are compared exactly, so the importer has to arrive
    // at the same quotients.
    for (int k = 1; k <= 10; ++k) expected.push_back(k / 11.0);
    std::vector<double> steps, rest;
    // The first ten values are the steps; what follows goes to rest. Closing may report several
    // values there, so just their range and the final 1.0 are fixed.
    for (double v : proxy_->values) (steps.size() < 10 ? steps : rest).push_back(v);
    EXPECT_EQ(steps, expected);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), 1.0);
    for (double v : rest) {
        EXPECT_GE(v, 10 / 11.0);
        EXPECT_LE(v, 1.0);
    }
    EXPECT_EQ(importer_->importStep(), 11);
    // The importer has to let go of the store before replying, or the reopening below would meet a
    // database still in use.
    EXPECT_FALSE(importer_->dataManager());
    // The store was closed with its version and opens again.
    std::string database = *folder + "/Lotkeeper.leveldb";
    EXPECT_EQ(QFXattrEditor::valueForName(kLKDatabaseVersionXattrName, database), "3");
    auto reopened = SDBContext::create(database);
    EXPECT_TRUE(reopened);
    if (reopened) reopened->closeDatabase();
    // The mapping handed to the call is kept in the user defaults, which the fixture points at a
    // file of the test.
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().objectForKey("accountIDMapping"),
              Value(plat::Dictionary{{"NEW", plat::Array{"OLD"}}}));

    // A second import on the same connection gets a folder of its own.
    Reply second = importComplete();
    ASSERT_TRUE(second.bookmark);
    EXPECT_NE(*URLByResolvingSecurityScopedBookmarkData(*second.bookmark), *folder);
}

// Both cases fail before the first step, so no progress value may be sent. They differ in the
// error: unset when there is no old store, and handed through unchanged when the old store cannot
// be opened.
TEST_F(Lotkeeper6ImporterTest, FailedPreparationRepliesWithoutProgressAndTearsDown) {
    struct Case {
        const char* name;
        QFError error;
    };
    const Case cases[] = {{"no old store", QFError()},
                          {"old store cannot be opened", QFError("NSCocoaErrorDomain", 134100, "bad model")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by the cases, so values of an earlier one would spoil the check
        // for none.
        proxy_->values.clear();
        prepare(false, c.error);
        Reply r = importComplete();
        EXPECT_FALSE(r.bookmark);
        EXPECT_FALSE(r.journal);
        EXPECT_EQ(r.error.isSet(), c.error.isSet());
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(proxy_->values.empty());
        EXPECT_FALSE(importer_->dataManager());
    }
    // The next call on the connection works.
    prepare(true);
    EXPECT_TRUE(importComplete().bookmark);
}

TEST_F(Lotkeeper6ImporterTest, StoreThatCannotBeMadeEndsOnlyTheCall) {
    prepare(true);
    {
        // Hides the fixture's TMPDIR for this block with a path nobody created. Once the block
        // ends the old value is back, and the import after it can make its folder.
        lktest::ScopedEnv missing("TMPDIR", dir_.file("no/such/folder"));
        Reply r = importComplete();
        EXPECT_FALSE(r.bookmark);
        EXPECT_TRUE(r.error.isSet());
        EXPECT_TRUE(proxy_->values.empty());
        EXPECT_FALSE(importer_->dataManager());
    }
    EXPECT_TRUE(importComplete().bookmark);
}

// Here the store is made successfully and breaks later, so the importer has to notice failed
// writes, reply with an error instead of a bookmark, and remove the half-written folder.
TEST_F(Lotkeeper6ImporterTest, StoreThatRefusesWritesMidWayEndsWithAnErrorAndNoFolder) {
    // The disk starts refusing once the store is set up, while the steps write into it.
    struct FailingDisk : FakePreparation {
        explicit FailingDisk(lktest::FaultInjectingEnv& env) : FakePreparation(true, QFError()), env_(env) {}
        bool prepareAuctionDataManager(Lotkeeper6Importer& importer, QFError* error) override {
            // The base class checks that the data manager exists at this point, so the writes of
            // setting up have passed. A count of 0 lets no further write through.
            env_.failAfter(lktest::FaultInjectingEnv::Fault::kWrite, 0);
            return FakePreparation::prepareAuctionDataManager(importer, error);
        }
        // Borrowed, so the environment has to outlive each import that runs with this preparation.
        lktest::FaultInjectingEnv& env_;
    };
    lktest::FaultInjectingEnv env;
    // Limits the faults to the import folders under tmp; files elsewhere in the test's folder are
    // not affected.
    env.setPathPrefix(dir_.file("tmp"));
    {
        lktest::ScopedDatabaseEnvironment useEnv(&env);
        importer_->setOldStorePreparation(std::make_unique<FailingDisk>(env));
        Reply r = importComplete();
        EXPECT_FALSE(r.bookmark);
        EXPECT_TRUE(r.error.isSet());
        EXPECT_FALSE(importer_->dataManager());
        // Shows that the error came from the injected fault and not from some other cause.
        EXPECT_GT(env.failures(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("tmp")));
    // The next call, on a disk that takes writes again, succeeds.
    env.clear();
    prepare(true);
    EXPECT_TRUE(importComplete().bookmark);
}

// The main store stays writable here, and still the import must not pass as complete: a failure in
// the index alone turns the reply into an error and removes the folder.
TEST_F(Lotkeeper6ImporterTest, SearchIndexThatRefusesWritesEndsTheImportWithAnErrorSayingItIsIncomplete) {
    // Only the full-text index's disk refuses, once the store is set up; a step then indexes a text.
    struct FailingIndexDisk : FakePreparation {
        explicit FailingIndexDisk(lktest::FaultInjectingEnv& env) : FakePreparation(true, QFError()), env_(env) {}
        bool prepareAuctionDataManager(Lotkeeper6Importer& importer, QFError* error) override {
            env_.failAfter(lktest::FaultInjectingEnv::Fault::kWrite, 0);
            // Saved through the importer's own context, so its text goes to the index the import
            // is building. The preparation still returns true, which leaves the refused index
            // write as the cause of the error.
            auto message = LKEbayMessage::create(importer.dataManager()->databaseContext());
            message->setMessage("words that are lost");
            message->save();
            return FakePreparation::prepareAuctionDataManager(importer, error);
        }
        lktest::FaultInjectingEnv& env_;
    };
    lktest::FaultInjectingEnv env;
    SDBFullTextIndexer::setDatabaseEnvironment(&env);
    importer_->setOldStorePreparation(std::make_unique<FailingIndexDisk>(env));
    Reply r = importComplete();
    // The setting is static and env is a local, so it is reset before the checks; otherwise later
    // tests would index through a destroyed environment.
    SDBFullTextIndexer::setDatabaseEnvironment(nullptr);
    EXPECT_GT(env.failures(), 0);
    EXPECT_FALSE(r.bookmark);
    EXPECT_TRUE(r.error.isSet());
    // Only the start is compared, because the rest of the text describes the underlying cause.
    EXPECT_TRUE(r.error.description.starts_with("The search index is incomplete: ")) << r.error.text();
    EXPECT_FALSE(importer_->dataManager());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("tmp")));
}

// nullopt means that no import has got past its preparation yet, while an empty array means that
// one has and found no sites. Callers must keep the two apart.
TEST_F(Lotkeeper6ImporterTest, BusinessProfileSitesAreNilBeforeTheFirstImport) {
    // Starts with a value so that the first nullopt can only come from the callback.
    std::optional<plat::Array> ids = plat::Array{1};
    auto ask = [&] {
        importer_->getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock(
            [&](std::optional<plat::Array> v) { ids = std::move(v); });
    };
    ask();
    EXPECT_FALSE(ids);
    prepare(false);
    importComplete();
    ask();
    EXPECT_FALSE(ids);  // a failed preparation does not count
    prepare(true);
    importComplete();
    ask();
    // The fake's default store path has no profiles file beside it, so the answer is empty but
    // set.
    EXPECT_EQ(ids, plat::Array{});
}

// Runs one import with logging off and one with it on, then reads the file after logging is off
// again: switching off withdraws the path but leaves the file.
TEST_F(Lotkeeper6ImporterTest, LogFileHoldsTheMarkersOnlyWhileLoggingIsOn) {
    prepare(true);
    std::string path;
    {
        lktest::StderrRecorder quiet;
        importComplete();  // logging off: nothing of the import is logged
        EXPECT_EQ(quiet.text().find("-------------"), std::string::npos) << quiet.text();

        importer_->setLoggingEnabled(true, [] {});
        importer_->getUsedLogFilePathWithCompletionBlock([&](std::optional<std::string> p) { path = p.value_or(""); });
        EXPECT_EQ(path, dir_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log");
        importComplete();
        importer_->setLoggingEnabled(false, [] {});
        // A placeholder, so that finding nullopt afterwards proves the callback ran.
        std::optional<std::string> after = "x";
        importer_->getUsedLogFilePathWithCompletionBlock([&](std::optional<std::string> p) { after = p; });
        EXPECT_FALSE(after);
    }
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::vector<std::string> expected = {"setLoggingEnabled:withCompletionBlock: log enabled",
                                         "------------- complete database import started"};
    for (const char* marker : Lotkeeper6Importer::kStepMarkers) expected.push_back(marker);
    // Each search starts behind the previous hit, which checks the order of the markers as well as
    // their presence. A marker that is not found leaves the position alone, so the following ones
    // are still judged on their own.
    size_t at = 0;
    for (const auto& line : expected) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << text;
        if (found != std::string::npos) at = found + line.size();
    }
}

TEST_F(Lotkeeper6ImporterTest, MissingCompletionBlockIsAViolatedPrecondition) {
    // Caught by hand because EXPECT_THROW checks the type but not the message, whose exact text
    // counts here. The calls below check the type alone.
    try {
        importer_->lookForCompleteDatabaseWithCompletionBlock(nullptr);
        FAIL() << "no exception";
    } catch (const qf::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: NULL != complete");
    }
    EXPECT_THROW(importer_->setLoggingEnabled(true, nullptr), qf::InternalInconsistency);
    EXPECT_THROW(importer_->readDefaultsFromLotkeeper6WithCompletionBlock(nullptr), qf::InternalInconsistency);
    EXPECT_THROW(importer_->getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock(nullptr),
                 qf::InternalInconsistency);
}

// Set-up is called directly, without an import around it to tear it down, so the test discards the
// database itself. The refused second call must leave the first store for that.
TEST_F(Lotkeeper6ImporterTest, SecondSetUpWhileOneIsSetUpIsAViolatedPrecondition) {
    ASSERT_TRUE(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true));
    EXPECT_THROW(importer_->setupDatabaseAndControllersWithDisabledFullTextIndexer(true), qf::InternalInconsistency);
    importer_->discardDatabase();
}

TEST_F(Lotkeeper6ImporterTest, TextBlocksAndTemplatesBesideTheOldStoreReachTheirGroups) {
    for (bool withFiles : {true, false}) {
        SCOPED_TRACE(withFiles ? "files beside the old store" : "no files");
        // A folder for each run, so that the run without files cannot find those of the run
        // before.
        std::string old = dir_.file(withFiles ? "with" : "without");
        std::filesystem::create_directories(old);
        if (withFiles) lktest::LegacyStoreBuilder::writeSampleTextFiles(old);
        prepareWithStoreAt(old + "/Lotkeeper.sqlite");
        Reply r = importComplete();
        ASSERT_TRUE(r.bookmark);
        // The tenth value is 10/11, so the step that reads these files finishes whether they exist
        // or not. The size check keeps a short list from being read past its end and lets it fail
        // as 0.0 instead.
        EXPECT_EQ(proxy_->values.size() >= 10 ? proxy_->values[9] : 0.0, 10 / 11.0);
        proxy_->values.clear();

        auto context = SDBContext::create(*URLByResolvingSecurityScopedBookmarkData(*r.bookmark) +
                                          "/Lotkeeper.leveldb");
        ASSERT_TRUE(context);
        // Counts the groups in the reopened import store. No old files must mean no group at all,
        // not an empty one.
        auto groupCount = [&](const char* identifier) {
            return context
                ->fetchObjectsOfClass(LKOutlineGroup::classInfo(),
                                      SDBPredicate::predicateWithFormat("identifier == %@", std::string(identifier)))
                .size();
        };
        EXPECT_EQ(groupCount(kLKTextBlocksOutlineGroupName), withFiles ? 1u : 0u);
        EXPECT_EQ(groupCount(kLKMailTemplatesOutlineGroupName), withFiles ? 1u : 0u);
        if (withFiles) {
            auto blocks = LKTextBlockManager::create(context)->textBlocksFromOutlineGroup();
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[0]->name(), "Shipping Info");
            EXPECT_EQ(blocks[1]->message(), "Thanks for your purchase!");
            // The counts kept in memory during the import were written when its store closed.
            for (const auto& block : blocks)
                EXPECT_EQ(context->referenceCountForStorageKey(block->storageKey()), 1);
            // The import adds no built-in templates: only the old one is there.
            auto group = LKMailTemplateManager::create(context)->outlineGroupForMailTemplates();
            EXPECT_EQ(group->childCount(), 1u);
        }
        context->closeDatabase();
    }
}

// The profiles file lies in the Lotkeeper folder next to Lotkeeper.sqlite, and the importer has to
// find it from the old store's path.
TEST_F(Lotkeeper6ImporterTest, BusinessProfileSitesComeFromBesideTheOldStoreNotItsCopy) {
    std::string old = dir_.file("old");
    std::filesystem::create_directories(old + "/Lotkeeper");
    // Profiles of sites 3, 77 and 3 again, archived as the old version did.
    plat::Array profiles;
    for (int64_t site : {3, 77, 3})
        profiles.push_back(lktest::LegacyArchivedObject::make("LKBusinessPolicyProfile",
                                                              {{"siteID", Value(plat::Number::fromInt64(site))}}));
    auto bytes = plat::KeyedArchiver::archivedDataWithRootObject(Value(profiles));
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(plat::writeFileAtomically(old + "/Lotkeeper/BusinessPolicies.data", bytes->data(), bytes->size()));

    prepareWithStoreAt(old + "/Lotkeeper.sqlite");
    ASSERT_TRUE(importComplete().bookmark);
    // Sites 3, 77, 3 become 3, 77: the repeated site is dropped. First-seen order and ascending
    // order agree for this input, so the check does not tell which one holds.
    EXPECT_EQ(importer_->businessProfilesSiteIDs(), (plat::Array{3, 77}));
}

namespace {

// The value of the first member named `key` anywhere in a JSON document, or null.
nlohmann::json findMember(const nlohmann::json& json, const std::string& key) {
    if (json.is_object()) {
        // An object's own member wins over deeper ones. If its value is null the search below this
        // object ends, and callers treat the null as not found and go on with the next sibling.
        if (json.contains(key)) return json[key];
        for (const auto& [name, member] : json.items()) {
            if (auto found = findMember(member, key); !found.is_null()) return found;
        }
    } else if (json.is_array()) {
        for (const auto& element : json) {
            if (auto found = findMember(element, key); !found.is_null()) return found;
        }
    }
    return nullptr;
}

}  // namespace

// Each case writes or leaves out a preferences file, asks for the migrated defaults and checks two
// things: which keys came over unchanged, and which site's shipping file became the JSON.
TEST_F(Lotkeeper6ImporterTest, MigratedDefaultsTakeListedAndPayPalKeysAndTheSitesDefaultShipping) {
    // Old preferences are read below this home folder, so the real one of whoever runs the test is
    // not touched.
    lktest::ScopedEnv home{"LK_REAL_HOME", dir_.file("home")};
    const std::string old = dir_.file("old");
    std::filesystem::create_directories(old);
    std::filesystem::create_directories(dir_.file("home/Library/Preferences"));
    prepareWithStoreAt(old + "/Lotkeeper.sqlite");
    // Each site gets a different zip code, so the code in the converted JSON tells which file was
    // read.
    auto writeShipping = [&](int64_t site, int64_t version, const char* zip) {
        auto bytes = lktest::shippingOptionsArchive(version, {{"shipFromZipCode", Value(zip)}});
        const std::string path = old + "/ShippingOptions.site" + std::to_string(site) + ".data";
        ASSERT_TRUE(plat::writeFileAtomically(path, bytes.data(), bytes.size()));
    };
    writeShipping(0, 0, "00000");
    writeShipping(77, 0, "10115");
    writeShipping(3, 1, "SW1A");  // a later format than this version reads
    const std::string garbage = "not an archive";
    ASSERT_TRUE(plat::writeFileAtomically(old + "/ShippingOptions.site16.data", garbage.data(), garbage.size()));

    struct Case {
        const char* name;
        std::optional<plat::Dictionary> preferences;
        // Compared in the order the result is walked, where capitals sort before small letters:
        // the PayPal key comes first, then defaultDuration, then siteID. ShowWelcomeWindow is in
        // the input but must not appear.
        std::vector<std::string> keys;  // besides "defaultShippingJSONData"
        // An empty string stands for the starting options. Site 3 must give "" and not "SW1A" from
        // its later-format file, nor fall back to site 0's "00000".
        nlohmann::json zip;             // of the converted default shipping options
    };
    const Case cases[] = {
        {"no old preferences: site 0's options", std::nullopt, {}, "00000"},
        {"listed and PayPal keys only",
         plat::Dictionary{{"siteID", Value(plat::Number::fromInt64(77))},
                          {"defaultDuration", Value(plat::Number::fromInt64(7))},
                          {"PayPalEmailAddressPrefixold-seller", Value("seller@example.com")},
                          {"ShowWelcomeWindow", Value(false)}},
         {"PayPalEmailAddressPrefixold-seller", "defaultDuration", "siteID"},
         "10115"},
        {"a later file format gives the starting options",
         plat::Dictionary{{"siteID", Value(plat::Number::fromInt64(3))}}, {"siteID"}, ""},
        {"an unreadable file gives the starting options",
         plat::Dictionary{{"siteID", Value(plat::Number::fromInt64(16))}}, {"siteID"}, ""},
    };
    const std::string prefs = dir_.file("home/Library/Preferences/com.quillforge.lotkeeper.plist");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case, and does nothing if there is none, so that a case
        // without preferences really has none.
        std::filesystem::remove(prefs);
        if (c.preferences) {
            ASSERT_TRUE(plat::writePropertyListToFile(Value(*c.preferences), prefs, plat::PropertyListFormat::Binary));
        }
        std::optional<plat::Dictionary> result;
        importer_->readDefaultsFromLotkeeper6WithCompletionBlock([&](plat::Dictionary d) { result = std::move(d); });
        ASSERT_TRUE(result);
        std::vector<std::string> keys;
        for (const auto& [key, value] : *result) {
            if (key != "defaultShippingJSONData") keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys);
        if (c.preferences) {
            for (const auto& key : c.keys) EXPECT_EQ((*result)[key], c.preferences->at(key)) << key;
        }
        auto json = result->find("defaultShippingJSONData");
        ASSERT_NE(json, result->end());
        ASSERT_TRUE(json->second.isData());
        const auto& data = *json->second.data();
        // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
        // line reports as an ordinary test failure.
        auto document = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
        ASSERT_FALSE(document.is_discarded());
        // A zip code member that is absent comes back as null, which is not equal to "", so the
        // starting options must really contain an empty one.
        EXPECT_EQ(findMember(document, "shipFromZipCode"), c.zip);
    }
}

// Holds the import lock as another import would, starts each call on a thread, and checks that it
// reports waiting, stays unanswered until the lock is free, and then finishes.
TEST_F(Lotkeeper6ImporterTest, CallsThatReadTheOldStoreWaitForTheRunningImportAndSayThatTheyWait) {
    struct Case {
        const char* name;
        std::function<void(Lotkeeper6Importer&, std::atomic<bool>& replied)> call;
    };
    const Case cases[] = {
        {"complete import",
         [](Lotkeeper6Importer& importer, std::atomic<bool>& replied) {
             importer.importCompleteDatabaseWithAccountIDMapping(
                 Value(), [&](std::optional<plat::Data>, std::shared_ptr<LKImporterJournal>, QFError) { replied = true; });
         }},
        {"single-item import",
         [](Lotkeeper6Importer& importer, std::atomic<bool>& replied) {
             // No bookmark is needed: the call still has to wait its turn and reply, and what it
             // replies is not checked here.
             importer.importItemAtBookmarkData(std::nullopt, [&](std::optional<plat::Data>, QFError) { replied = true; });
         }},
        {"old defaults",
         [](Lotkeeper6Importer& importer, std::atomic<bool>& replied) {
             importer.readDefaultsFromLotkeeper6WithCompletionBlock([&](plat::Dictionary) { replied = true; });
         }},
    };
    prepare(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy_->waits.clear();
        // Atomic because the callback sets it on the call's thread while the test reads it.
        std::atomic<bool> replied = false;
        // Lives outside the block so that the join comes after the lock is released; joining
        // inside would wait forever. The block uses EXPECT, since an ASSERT returning early would
        // destroy a running thread and end the process.
        std::thread call;
        {
            // Another connection's import holds the lock while this call starts.
            auto running = LKImportLock::acquire();
            call = std::thread([&] { c.call(*importer_, replied); });
            // Blocks until the call has reported that it waits, so the checks below run while it
            // is held up and not before it started.
            EXPECT_TRUE(proxy_->waitForWaits(1));
            EXPECT_EQ(proxy_->waits, std::vector<bool>{true});
            EXPECT_FALSE(replied) << "the call went on while another import ran";
        }
        call.join();
        EXPECT_TRUE(replied);
        // The full exchange is true when the wait begins and false when it ends.
        EXPECT_EQ(proxy_->waits, (std::vector<bool>{true, false}));
    }
    // Without another import running nothing is said.
    proxy_->waits.clear();
    importComplete();
    EXPECT_TRUE(proxy_->waits.empty());
}

// The items of an exported-items file are decoded into the old store's context, which outlives the call (in the
// service, the process): each call takes its items out of it again, so that answering call after call holds none of
// them. A row inserted before the call is not the call's to take.
TEST_F(Lotkeeper6ImporterTest, SingleItemImportLeavesNoDecodedItemInTheOldStoresContext) {
    prepare(true);
    auto context = lktest::openLegacyObjectContext(dir_.file("Lotkeeper.sqlite"));
    // Makes this context the one items are decoded into for as long as the scope lives, so that
    // the test can inspect what the calls leave there.
    lk6::CodingContextScope coding{context};
    context->insertNewObjectForEntityForName("EbayItem");  // with the rows it makes for itself
    // A copy taken before the first call, so later changes in the context do not alter it. It
    // includes the EbayItem and the rows that came with it.
    const std::vector<plat::cd::ManagedObjectPtr> before = context->insertedObjects();
    const plat::Data file = lktest::exportedItemsArchive({{{"title", Value("Exported A")}}, {{"title", Value("Exported B")}}});
    const std::string items = dir_.file("Exported.lkitems");
    ASSERT_TRUE(plat::writeFileAtomically(items, file.data(), file.size()));
    // Twice, because items left by one call would add up over the next; both must end with the
    // same list.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        std::optional<plat::Data> package;
        QFError error;
        importer_->importItemAtBookmarkData(securityScopedBookmarkDataWithError(items),
                                            [&](std::optional<plat::Data> p, QFError e) {
                                                package = std::move(p);
                                                error = std::move(e);
                                            });
        // Without a package the unchanged list would prove nothing, since the items might not have
        // been decoded at all.
        EXPECT_TRUE(package);
        EXPECT_FALSE(error.isSet()) << error.text();
        // Compares the whole list, so it catches a decoded item left behind as well as an earlier
        // row wrongly taken out.
        EXPECT_EQ(context->insertedObjects(), before);
    }
}
