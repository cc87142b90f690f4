// The service and its client as separate processes over real sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "QFKit/NSURL+QFExtensions.h"
#include "importer/LK6StorePreparation.h"
#include "importer/LKImporterJournal.h"
#include "importer/LKImporterProtocol.h"
#include "importer/Lotkeeper6Importer.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKListingClasses.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBSmartGroup.h"
#include "model/organisation/LKEbayMessage.h"
#include "model/organisation/LKEbayOrder.h"
#include "model/organisation/LKMailTemplateManager.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "model/organisation/LKPayPalTransaction.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKInventoryItem.h"
#include "model/listings/LKListingImage.h"
#include "model/listings/LKRecordLookup.h"
#include "model/organisation/LKReport.h"
#include "model/organisation/LKSchedulerEvent.h"
#include "model/organisation/LKTextBlock.h"
#include "model/organisation/LKTextBlockManager.h"
#include "platform/ipc/Connection.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/image/Image.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/LegacyArchiveBuilder.h"
#include "tests/support/LegacyStoreBuilder.h"
#include "tests/support/ServiceHome.h"
#include "tests/support/StoreDamage.h"

extern char** environ;

using plat::Value;
using json = nlohmann::json;

namespace {

std::string binary(const char* variable) {
    const char* path = getenv(variable);
    return path ? path : "";
}

// A private home, Application Support and configuration folder for the processes of one test.
class ServiceE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(binary("LK_SERVICE_BINARY").empty());
        ASSERT_FALSE(binary("LK_CLIENT_BINARY").empty());
        std::filesystem::create_directories(home_.file("home"));
        std::filesystem::create_directories(home_.file("tmp"));
    }

    void placeOldStoreFile() {
        std::string folder = home_.file("home/Library/Application Support/Lotkeeper");
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/Lotkeeper.sqlite") << "not a store";
    }

    // The sample old store (LegacyStoreBuilder::buildSampleStore) in its place below the test's home folder.
    void placeSampleStore() {
        std::string store = home_.file("home") + kLK6DatabasePath;
        std::filesystem::create_directories(std::filesystem::path(store).parent_path());
        lktest::LegacyStoreBuilder::buildSampleStore(store);
    }

    // Runs the client as a person would, without --json; answers its exit status and everything it printed.
    std::pair<int, std::string> runClientText(const std::string& args, const char* stderrTo = "&1") {
        std::string command = "'" + binary("LK_CLIENT_BINARY") + "' " + args + " 2>" + stderrTo;
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        int status = pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    // Runs the client with --json; answers its exit status and output.
    std::pair<int, json> runClient(const std::string& args) {
        auto [status, out] = runClientText("--json " + args, "/dev/null");
        json parsed = json::parse(out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << out;
        return {status, parsed};
    }

    std::shared_ptr<ipc::Connection> clientConnection(int fd) {
        auto c = ipc::Connection::adopt(fd, "test-client");
        c->setExportedInterface(&Lotkeeper6ImporterCallbackProtocolInterface());
        c->setRemoteInterface(&Lotkeeper6ImporterProtocolInterface());
        c->setHandler([this](const std::string& selector, const plat::Array& args, ipc::Connection::ReplyFunction) {
            if (selector == kUpdateImporterProgressSelector) progress_.push_back(args[0].doubleValue());
        });
        c->resume();
        return c;
    }

    plat::Array call(ipc::Connection& c, const char* selector, const plat::Array& args = {}) {
        auto reply = c.sendCallAndWait(selector, args);
        EXPECT_TRUE(reply) << selector;
        return reply.value_or(plat::Array{});
    }

    // Starts `lk6-import-service --listen` at the socket path and answers its process ID.
    pid_t startListeningService(const std::string& socketPath) {
        std::string service = binary("LK_SERVICE_BINARY");
        char* argv[] = {service.data(), const_cast<char*>("--listen"), const_cast<char*>(socketPath.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, service.c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    }
    // A connection to the socket once the service listens there; -1 when it never does.
    static int connectWhenListening(const std::string& socketPath) {
        int fd = -1;
        for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
            fd = ipc::connectToPath(socketPath);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fd;
    }

    static int waitForExit(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    lktest::ServiceHome home_;
    std::vector<double> progress_;  // written on the connection's reader thread, read after the reply
};

// What a store holds, independent of the UUIDs, times and random colours of the import that wrote it: one line per
// record, its class and its stored values, with every UUID, date value and report colour masked, sorted.
std::vector<std::string> storeRecords(const std::string& folder) {
    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    static const std::regex date("(\"[A-Za-z]*[Dd]ate[A-Za-z]*\": )[-0-9.e+]+");
    static const std::regex colour("(\"color#archive\": )\"(?:[^\"\\\\]|\\\\.)*\"");
    auto context = SDBContext::create(folder + "/Lotkeeper.leveldb");
    if (!context) return {"store does not open"};
    std::vector<std::string> records;
    context->enumerateDatabaseEntriesWithStartKey("/obj/", [&](std::string_view key, std::string_view value, bool*) {
        std::string className(key.substr(5, key.find('/', 5) - 5));
        std::string text;
        flexbuffers::GetRoot(reinterpret_cast<const uint8_t*>(value.data()), value.size()).ToString(true, true, text);
        text = std::regex_replace(std::regex_replace(text, uuid, "<uuid>"), date, "$1<date>");
        text = std::regex_replace(text, colour, "$1<colour>");
        records.push_back(className + " " + text);
    });
    context->closeDatabase();
    std::sort(records.begin(), records.end());
    return records;
}

// The records of one sorted list that the other lacks, each marked "-" (only in `expected`) or "+" (only in
// `actual`); empty when the two hold the same.
std::vector<std::string> recordDifferences(const std::vector<std::string>& expected,
                                           const std::vector<std::string>& actual) {
    std::vector<std::string> missing, extra, out;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    for (const auto& r : missing) out.push_back("- " + r);
    for (const auto& r : extra) out.push_back("+ " + r);
    return out;
}

}  // namespace

TEST_F(ServiceE2ETest, WithoutOldStoreTheImportRepliesNothingAndSendsNoProgress) {
    auto [status, out] = runClient("import --map NEW=OLD1,OLD2");
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(out["folder"].is_null());
    EXPECT_TRUE(out["journal"].is_null());
    EXPECT_TRUE(out["error"].is_null());
    EXPECT_EQ(out["progress"], json::array());

    auto [existsStatus, exists] = runClient("exists");
    EXPECT_EQ(existsStatus, 3);
    EXPECT_EQ(exists["found"], false);
}

TEST_F(ServiceE2ETest, TheSevenMethodsAnswerWithTheirTypes) {
    pid_t pid;
    QFError error;
    int fd = ipc::launchWithConnection(binary("LK_SERVICE_BINARY"), {}, &pid, &error);
    ASSERT_GE(fd, 0) << error.text();
    auto c = clientConnection(fd);
    // Each reply passed the schema of its method, so only the values remain to be checked.
    EXPECT_EQ(call(*c, kGetUsedLogFilePathSelector)[0], Value());
    EXPECT_EQ(call(*c, kSetLoggingEnabledSelector, {Value(true)}), plat::Array{});
    Value logPath = call(*c, kGetUsedLogFilePathSelector)[0];
    EXPECT_EQ(logPath, Value(home_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log"));
    EXPECT_EQ(call(*c, kLookForCompleteDatabaseSelector)[0], Value(false));
    EXPECT_TRUE(call(*c, kReadDefaultsSelector)[0].isDictionary());
    EXPECT_EQ(call(*c, kGetBusinessProfilesSiteIDsSelector)[0], Value());
    EXPECT_EQ(call(*c, kImportCompleteDatabaseSelector, {Value()}), (plat::Array{Value(), Value(), Value()}));
    auto bookmark = securityScopedBookmarkDataWithError(home_.path());
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(call(*c, kImportItemSelector, {Value(*bookmark)}), (plat::Array{Value(), Value()}));
    EXPECT_TRUE(progress_.empty());
    c->close();
    c->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);  // the service ends with its last connection
}

TEST_F(ServiceE2ETest, FailedImportTearsDownSoTheNextCallWorks) {
    placeOldStoreFile();
    pid_t pid;
    int fd = ipc::launchWithConnection(binary("LK_SERVICE_BINARY"), {}, &pid);
    ASSERT_GE(fd, 0);
    auto c = clientConnection(fd);
    EXPECT_EQ(call(*c, kLookForCompleteDatabaseSelector)[0], Value(true));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        plat::Array reply = call(*c, kImportCompleteDatabaseSelector, {Value()});
        ASSERT_EQ(reply.size(), 3u);
        EXPECT_TRUE(reply[0].isNil());
        EXPECT_TRUE(reply[1].isNil());
        QFError e = ipc::errorFromArgument(reply[2]);
        EXPECT_TRUE(e.isSet());
        EXPECT_NE(e.description, "Data manager already exists");
    }
    EXPECT_TRUE(progress_.empty());
    c->close();
    c->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(ServiceE2ETest, ListeningServiceGivesEachConnectionItsOwnImporterAndDropsOnlyABadOne) {
    std::string socketPath = home_.file("run/service.sock");
    pid_t pid = startListeningService(socketPath);
    int fds[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        fds[i] = connectWhenListening(socketPath);
        ASSERT_GE(fds[i], 0);
    }
    auto a = clientConnection(fds[0]);
    auto b = clientConnection(fds[1]);
    call(*a, kSetLoggingEnabledSelector, {Value(true)});
    EXPECT_TRUE(call(*a, kGetUsedLogFilePathSelector)[0].isString());
    EXPECT_TRUE(call(*b, kGetUsedLogFilePathSelector)[0].isNil());  // b's importer has no log controller

    // A frame of length 0 ends b's connection without a reply; a keeps working.
    int raw = ipc::connectToPath(socketPath);
    ASSERT_GE(raw, 0);
    const uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(::write(raw, zero, 4), 4);
    char byte;
    EXPECT_EQ(::read(raw, &byte, 1), 0);
    ::close(raw);
    // So does an argument of the wrong type.
    auto frame = ipc::encodeFrame(ipc::Message{ipc::MessageKind::Call, 1, kSetLoggingEnabledSelector, {Value("yes")}});
    ASSERT_TRUE(frame);
    ASSERT_EQ(::send(fds[1], frame->data(), frame->size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame->size()));
    b->waitUntilClosed();
    EXPECT_EQ(call(*a, kLookForCompleteDatabaseSelector)[0], Value(false));

    a->close();
    a->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(ServiceE2ETest, CompleteImportOfASampleStoreReportsEachStepAndLogsTheMarkers) {
    placeSampleStore();

    auto [status, out] = runClient("--log import --map NEW=default");
    ASSERT_EQ(status, 0) << out.dump(2);
    EXPECT_TRUE(out["error"].is_null());
    ASSERT_TRUE(out["folder"].is_string());
    std::string folder = out["folder"];
    EXPECT_TRUE(out["journal"].is_object());
    // The journal lists exactly what did not carry over: the event that was switched on, and the smart group over
    // sales. Listings whose shipping services the site tables do not know are only logged.
    ASSERT_EQ(out["journal"]["disabledSchedulerEvents"].size(), 1u) << out["journal"].dump();
    const std::string eventDate = out["journal"]["disabledSchedulerEvents"][0]["date"];
    EXPECT_EQ(out["journalText"], "Scheduler Events:\n\n[" + eventDate +
                                      "]: Template A (and 1 others)\n\nNot Imported:\n\n[Smart Group]: Expensive\n\n");

    // Progress: k/11 at the end of each step, never going back while the steps run (steps with many records report
    // within them too), then the full-text phase within [10/11, 1], then exactly 1.0.
    std::vector<double> values = out["progress"].get<std::vector<double>>();
    ASSERT_GE(values.size(), 11u);
    size_t next = 0;
    for (int k = 1; k <= 10; ++k) {
        auto found = std::find(values.begin() + next, values.end(), k / 11.0);
        ASSERT_NE(found, values.end()) << "no end of step " << k;
        next = found - values.begin();
    }
    EXPECT_TRUE(std::is_sorted(values.begin(), values.begin() + next + 1));
    for (size_t i = next; i < values.size(); ++i) {
        EXPECT_GE(values[i], 10 / 11.0);
        EXPECT_LE(values[i], 1.0);
    }
    EXPECT_EQ(values.back(), 1.0);

    // The store's folder carries the version, read the way an administrator would.
    std::string command = "getfattr --only-values -n user.com.quillforge.lotkeeper7.database-version '" + folder +
                          "/Lotkeeper.leveldb' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char buf[16] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(buf, n), "3");
    EXPECT_TRUE(std::filesystem::exists(folder + "/LotkeeperMigration.sqlite"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Lotkeeper-FTSIndex.leveldb"));
    {
        // The old text blocks and mail templates beside the sample store arrived in their groups.
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        auto context = SDBContext::create(folder + "/Lotkeeper.leveldb");
        ASSERT_TRUE(context);
        EXPECT_EQ(LKTextBlockManager::create(context)->textBlocksFromOutlineGroup().size(), 2u);
        EXPECT_EQ(LKMailTemplateManager::create(context)->outlineGroupForMailTemplates()->childCount(), 1u);
        // The sample's orders, newest first in the orders root, each paid like its one sale; its PayPal payments
        // stored apart, the first tied to the sale it paid.
        auto orders = context->fetchObjectsOfClass(
            LKOutlineGroup::classInfo(), SDBPredicate::predicateWithFormat("identifier == %@", std::string("orders")));
        ASSERT_EQ(orders.size(), 1u);
        auto root = sdb::Ref<LKOutlineGroup>(*orders.begin()).get();
        ASSERT_TRUE(root);
        std::vector<std::string> filed;
        for (uint64_t i = 0; i < root->childCount(); ++i) {
            auto order = sdb::Ref<LKEbayOrder>(root->childAtIndex(i)).get();
            if (!order) continue;
            filed.push_back(order->orderID().value_or(""));
            EXPECT_TRUE(order->paid());
            EXPECT_EQ(order->transactionRecords().size(), 1u);
        }
        EXPECT_EQ(filed, (std::vector<std::string>{"O-1", "O-3", "O-2"}));
        auto payments = context->fetchObjectsOfClass(
            LKPayPalTransaction::classInfo(), SDBPredicate::predicateWithFormat("transactionID == %@", std::string("P-1")));
        ASSERT_EQ(payments.size(), 1u);
        auto payment = sdb::Ref<LKPayPalTransaction>(*payments.begin()).get();
        ASSERT_TRUE(payment);
        EXPECT_EQ(payment->ebayTransactionIDs(), (plat::Array{plat::Value("T-O-1")}));
        EXPECT_EQ(payment->address()->city(), "Berlin");
        EXPECT_EQ(context->allObjectsOfClass(LKPayPalTransaction::classInfo()).size(), 2u);
        // The old inventory products arrived as items, with their pictures.
        auto shoe = lk::anyRecordWithValue<LKInventoryItem>(*context, "sku", plat::Value("SKU-1"));
        ASSERT_TRUE(shoe);
        EXPECT_EQ(shoe->title(), "Red shoe");
        ASSERT_EQ(shoe->listingImages().size(), 1u);
        EXPECT_EQ(shoe->listingImages()[0]->imageURL(), "https://pictures.example/red-shoe.jpg");
        EXPECT_TRUE(lk::anyRecordWithValue<LKInventoryItem>(*context, "sku", plat::Value("SKU-2")));
        shoe.reset();
        // The three messages not deleted, the report and the event arrived; the event had been switched on, so the
        // journal says that it arrived switched off.
        EXPECT_EQ(context->allObjectsOfClass(LKEbayMessage::classInfo()).size(), 3u);
        EXPECT_EQ(context->allObjectsOfClass(LKEbayReport::classInfo()).size(), 1u);
        EXPECT_EQ(context->allObjectsOfClass(LKSchedulerEvent::classInfo()).size(), 1u);
        EXPECT_EQ(out["journal"]["disabledSchedulerEvents"].size(), 1u) << out["journal"].dump();
        // The old smart group over sales stayed behind and the journal says so; the two over items arrived.
        ASSERT_EQ(out["journal"]["itemsNotImported"].size(), 1u) << out["journal"].dump();
        EXPECT_EQ(out["journal"]["itemsNotImported"][0]["kind"], "Smart Group");
        EXPECT_EQ(out["journal"]["itemsNotImported"][0]["title"], "Expensive");
        std::vector<std::string> smartGroups;
        for (const auto& proxy : context->allObjectsOfClass(SDBSmartGroup::classInfo())) {
            auto group = sdb::Ref<SDBSmartGroup>(proxy).get();
            if (group && group->targetClassName() == std::optional<std::string>("LKEbayListing"))
                smartGroups.push_back(group->title().value_or("") + ":" + std::to_string(group->count()));
        }
        std::sort(smartGroups.begin(), smartGroups.end());
        EXPECT_EQ(smartGroups, (std::vector<std::string>{"Ended:3", "Templates:3"}));
        context->closeDatabase();
    }

    // The log file holds the start line and the ten markers in order.
    std::ifstream in(home_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::vector<std::string> lines = {"------------- complete database import started"};
    for (const char* marker : Lotkeeper6Importer::kStepMarkers) lines.push_back(marker);
    size_t at = 0;
    for (const auto& line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found + line.size();
    }

    // Without --log, a second import writes none of them.
    std::filesystem::remove(home_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log");
    auto [quietStatus, quiet] = runClient("import");
    EXPECT_EQ(quietStatus, 0);
    EXPECT_TRUE(quiet["folder"].is_string());
    EXPECT_FALSE(std::filesystem::exists(home_.file("data") + "/Lotkeeper6Importer/Logs/lk6-import.log"));
}

TEST_F(ServiceE2ETest, ExportedItemsBecomeAListingPackageInAFolderOfItsOwnEachTime) {
    placeSampleStore();
    auto photo = plat::Image::filled(40, 30, plat::Rgba{0.9, 0.1, 0.1, 1}).jpegData();
    ASSERT_TRUE(photo);
    auto picture = lktest::LegacyArchivedObject::make(
        "LKEbayImage", {{"name", Value("a.jpg")}, {"imageFilePath", Value("/elsewhere/a.jpg")}, {"isURLBased", Value(false)}});
    plat::Data file = lktest::exportedItemsArchive({{{"title", Value("Exported A")}, {"images", Value(plat::Array{picture})}},
                                                     {{"title", Value("Exported B")}},
                                                     {{"title", Value("Exported C")}}},
                                                    {{*photo}});
    std::string path = home_.file("Exported.lkitems");
    ASSERT_TRUE(plat::writeFileAtomically(path, file.data(), file.size()));

    std::vector<std::string> packages;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto [status, out] = runClient("item '" + path + "'");
        ASSERT_EQ(status, 0) << out.dump(2);
        EXPECT_TRUE(out["error"].is_null());
        ASSERT_TRUE(out["package"].is_string());
        std::string package = out["package"];
        EXPECT_EQ(std::filesystem::path(package).filename(), "exported_listing.lklisting");
        for (int n = 0; n < 3; ++n) {
            EXPECT_TRUE(std::filesystem::exists(package + plat::format("/listing_%05d.json", n))) << n;
        }
        EXPECT_FALSE(std::filesystem::exists(package + "/listing_00003.json"));
        EXPECT_TRUE(std::filesystem::exists(package + "/listing_00000.images/image_00000.jpg"))
            << "the picture carried in the file";
        std::ifstream in(package + "/listing_00000.json");
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_NE(s.str().find("Exported A"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(package).parent_path() / "Lotkeeper-FTSIndex.leveldb"));
        packages.push_back(package);
    }
    EXPECT_NE(packages[0], packages[1]) << "each import has a folder of its own";

    // A file that is no list of exported items is an error, not an empty package.
    std::ofstream(home_.file("Broken.lkitems")) << "not an archive";
    auto [brokenStatus, broken] = runClient("item '" + home_.file("Broken.lkitems") + "'");
    EXPECT_EQ(brokenStatus, 1);
    EXPECT_TRUE(broken["package"].is_null());
    EXPECT_FALSE(broken["error"].is_null());

    // A bookmark whose file is gone gets one reply with no package and an error.
    pid_t pid;
    int fd = ipc::launchWithConnection(binary("LK_SERVICE_BINARY"), {}, &pid);
    ASSERT_GE(fd, 0);
    auto c = clientConnection(fd);
    auto bookmark = securityScopedBookmarkDataWithError(home_.file("Broken.lkitems"));
    ASSERT_TRUE(bookmark);
    std::filesystem::remove(home_.file("Broken.lkitems"));
    plat::Array reply = call(*c, kImportItemSelector, {Value(*bookmark)});
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_TRUE(reply[0].isNil());
    EXPECT_TRUE(ipc::errorFromArgument(reply[1]).isSet());
    c->close();
    c->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(ServiceE2ETest, EightClientsImportingAtOnceEachGetWhatALoneImportGets) {
    placeSampleStore();
    plat::Data file = lktest::exportedItemsArchive({{{"title", Value("Exported A")}}, {{"title", Value("Exported B")}}});
    std::string items = home_.file("Exported.lkitems");
    ASSERT_TRUE(plat::writeFileAtomically(items, file.data(), file.size()));

    // What one import alone writes, through a service of its own.
    auto [loneStatus, lone] = runClient("import --map NEW=default");
    ASSERT_EQ(loneStatus, 0) << lone.dump(2);
    const std::vector<std::string> expected = storeRecords(lone["folder"]);
    ASSERT_GT(expected.size(), 20u);

    // Eight imports and one single-item import at once on one listening service, three rounds.
    std::string socketPath = home_.file("run/service.sock");
    pid_t pid = startListeningService(socketPath);
    int keeper = connectWhenListening(socketPath);  // keeps the service up between the rounds
    ASSERT_GE(keeper, 0);
    auto connection = clientConnection(keeper);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        constexpr int kImports = 8;
        std::vector<std::pair<int, json>> results(kImports + 1);
        std::vector<std::thread> clients;
        for (int i = 0; i <= kImports; ++i) {
            std::string args = "--connect '" + socketPath + "' " +
                               (i < kImports ? "import --map NEW=default" : "item '" + items + "'");
            clients.emplace_back([&results, this, i, args] { results[i] = runClient(args); });
        }
        for (auto& t : clients) t.join();
        std::set<std::string> folders;
        for (int i = 0; i < kImports; ++i) {
            SCOPED_TRACE(i);
            auto& [status, out] = results[i];
            ASSERT_EQ(status, 0) << out.dump(2);
            EXPECT_TRUE(out["error"].is_null());
            ASSERT_TRUE(out["folder"].is_string());
            EXPECT_EQ(out["journalText"], lone["journalText"]);
            EXPECT_EQ(out["progress"].back(), 1.0);
            EXPECT_EQ(recordDifferences(expected, storeRecords(out["folder"])), std::vector<std::string>{});
            folders.insert(out["folder"].get<std::string>());
        }
        EXPECT_EQ(folders.size(), static_cast<size_t>(kImports)) << "each import has a folder of its own";
        auto& [itemStatus, item] = results[kImports];
        ASSERT_EQ(itemStatus, 0) << item.dump(2);
        ASSERT_TRUE(item["package"].is_string());
        EXPECT_TRUE(std::filesystem::exists(item["package"].get<std::string>() + "/listing_00001.json"));
    }

    // The service is still up and answers.
    EXPECT_EQ(call(*connection, kLookForCompleteDatabaseSelector)[0], Value(true));
    connection->close();
    connection->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(ServiceE2ETest, TheTerminalShowsTheServiceLogOnlyWhenAskedFor) {
    placeSampleStore();
    // The mapping leaves the sample's account unmapped, so the service logs it in every run.
    const char* unmapped = "Did not find accountID for LK6 account seller-old";
    const char* marker = "------------- importing inventory";
    struct Case {
        const char* args;
        bool serviceLines;  // the service's own log lines
        bool markers;       // the lines only its log file's logging writes
    };
    const Case cases[] = {
        {"import --map NEW=nobody", false, false},
        {"--verbose import --map NEW=nobody", true, false},
        {"--log import --map NEW=nobody", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto [status, text] = runClientText(c.args);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("Imported into "), std::string::npos) << text;
        EXPECT_NE(text.find("Not everything carried over cleanly:"), std::string::npos) << text;
        EXPECT_EQ(text.find(unmapped) != std::string::npos, c.serviceLines) << text;
        EXPECT_EQ(text.find(marker) != std::string::npos, c.markers) << text;
    }
}

TEST_F(ServiceE2ETest, HelpAndWrongUsageExitWithTheListedStatuses) {
    struct Case {
        const char* args;
        int status;
        const char* shown;
    };
    const Case cases[] = {
        {"--help", 0, "exit status:"},
        {"-h", 0, "3  no old Lotkeeper 6 store was found"},
        {"--bogus", 2, "usage: lk6-import"},
        {"item", 2, "usage: lk6-import"},
        {"exists", 3, "No old Lotkeeper 6 store was found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto [status, text] = runClientText(c.args);
        EXPECT_EQ(status, c.status) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
}

// A service that dies in the middle of a call leaves the client without an answer: the client says how the
// service ended instead of failing without a reason.
TEST_F(ServiceE2ETest, AServiceThatEndsBeforeReplyingIsNamedInTheClientsError) {
    struct Case {
        const char* name;
        const char* script;
        const char* said;
    };
    const Case cases[] = {
        {"killed", "kill -KILL $$", "the service was killed by signal 9"},
        {"exited", "exit 7", "the service exited with status 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string service = home_.file(std::string(c.name) + ".sh");
        std::ofstream(service) << "#!/bin/sh\n" << c.script << "\n";
        std::filesystem::permissions(service, std::filesystem::perms::owner_all);
        auto [status, out] = runClient("--service '" + service + "' import");
        EXPECT_EQ(status, 1);
        const std::string description = out["error"]["description"].is_string()
                                            ? out["error"]["description"].get<std::string>()
                                            : std::string();
        EXPECT_NE(description.find(c.said), std::string::npos) << description;
        EXPECT_NE(description.find("before it replied"), std::string::npos) << description;
        auto [textStatus, text] = runClientText("--service '" + service + "' import");
        EXPECT_EQ(textStatus, 1);
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
    }
}

// A service that fails after its reply (here a wrapper that ends with status 9 once the real service is done) still
// fails the call: the reply is kept, and the JSON says how the service ended instead of leaving the status unexplained.
TEST_F(ServiceE2ETest, AServiceThatFailsAfterReplyingIsNamedInTheClientsJSON) {
    placeSampleStore();
    const std::string service = home_.file("fails-after.sh");
    std::ofstream(service) << "#!/bin/sh\n'" << binary("LK_SERVICE_BINARY") << "'\nexit 9\n";
    std::filesystem::permissions(service, std::filesystem::perms::owner_all);
    auto [status, out] = runClient("--service '" + service + "' import");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out["folder"].is_string()) << out.dump(2);
    EXPECT_EQ(out.value("serviceEnd", ""), "the service exited with status 9");
    ASSERT_TRUE(out["error"].is_object()) << out.dump(2);
    EXPECT_EQ(out["error"].value("description", ""), "the service exited with status 9");
}

namespace {

// Every entry of a folder, as relative paths.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(std::filesystem::relative(e.path(), folder).string());
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A damaged old store is never a clean import: the call ends with an error naming the damage, its temporary folder
// is gone and the old store is as it was. So does a folder tree too deep to read.
TEST_F(ServiceE2ETest, DamagedOldStoresEndTheImportWithAnErrorAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* named;  // a part of the error's text
    };
    const Case cases[] = {
        {"damaged page of Z_PRIMARYKEY", [](const std::string& s) { lktest::damageFirstPageOf(s, "Z_PRIMARYKEY"); },
         "Z_PRIMARYKEY"},
        {"damaged page of the tree items", [](const std::string& s) { lktest::damageFirstPageOf(s, "ZTREEITEM"); },
         "damaged"},
        {"tree-item table dropped", [](const std::string& s) { lktest::execOnStore(s, "DROP TABLE ZTREEITEM"); },
         "ZTREEITEM"},
        {"join table dropped",
         [](const std::string& s) { lktest::execOnStore(s, "DROP TABLE " + lktest::firstJoinTableOf(s)); },
         "join table"},
        {"entity column nulled",
         [](const std::string& s) {
             lktest::execOnStore(s, "UPDATE ZTREEITEM SET Z_ENT = NULL WHERE Z_PK IN (SELECT Z_PK FROM ZTREEITEM "
                                    "ORDER BY Z_PK DESC LIMIT 2)");
         },
         "belong to no entity"},
        {"folders nested 20,000 deep",
         [](const std::string& s) {
             lktest::LegacyStoreBuilder b(s + ".deep");
             auto parent = b.addGroup("TreeItemGroup", "TemplatesRootGroup", Value("TemplatesTreeCategoryGroup"));
             for (int i = 0; i < 20000; ++i) {
                 auto folder = b.addGroup("TreeItemGroup", "Level " + std::to_string(i));
                 b.addToGroup(parent, folder, 0);
                 parent = folder;
             }
             b.save();
             std::filesystem::rename(s + ".deep", s);
         },
         "nested more than 1000 levels"},
    };
    std::string store = home_.file("home") + kLK6DatabasePath;
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(store);
        lktest::LegacyStoreBuilder::buildSampleStore(store);
        c.damage(store);
        const std::string before = fileBytes(store);
        auto [status, out] = runClient("import");
        EXPECT_EQ(status, 1) << out.dump(2);
        EXPECT_TRUE(out["folder"].is_null());
        ASSERT_TRUE(out["error"].is_object()) << out.dump(2);
        EXPECT_NE(out["error"]["description"].get<std::string>().find(c.named), std::string::npos) << out.dump(2);
        EXPECT_EQ(entriesOf(home_.file("tmp")), std::vector<std::string>{}) << "the failed import's folder is gone";
        EXPECT_TRUE(fileBytes(store) == before) << "the old store was changed";
    }
}

// A FIFO in place of the text blocks beside the old store is never opened for reading (which would wait for a
// writer for ever): the import ends, and its journal names the file it could not read.
TEST_F(ServiceE2ETest, FifoBesideTheOldStoreIsListedInTheJournalNotWaitedOn) {
    placeSampleStore();
    std::string store = home_.file("home") + kLK6DatabasePath;
    std::string textBlocks = (std::filesystem::path(store).parent_path() / "Textblocks.lkTextblocks").string();
    std::filesystem::remove(textBlocks);
    ASSERT_EQ(mkfifo(textBlocks.c_str(), 0600), 0);
    auto [status, out] = runClient("import");
    ASSERT_EQ(status, 0) << out.dump(2);
    ASSERT_TRUE(out["journalText"].is_string());
    EXPECT_NE(out["journalText"].get<std::string>().find("Textblocks.lkTextblocks"), std::string::npos)
        << out["journalText"].get<std::string>();
}

// A frame nested far too deep ends only the connection that sent it: an import running on another connection of
// the same service goes on and succeeds.
TEST_F(ServiceE2ETest, DeepFrameIsRefusedWhileAnotherConnectionsImportSucceeds) {
    placeSampleStore();
    std::string socketPath = home_.file("run/service.sock");
    std::string service = binary("LK_SERVICE_BINARY");
    char* argv[] = {service.data(), const_cast<char*>("--listen"), socketPath.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, service.c_str(), nullptr, nullptr, argv, environ), 0);
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
        fd = ipc::connectToPath(socketPath);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0);
    auto importing = clientConnection(fd);
    std::mutex m;
    std::condition_variable cv;
    std::optional<plat::Array> reply;
    bool replied = false;
    ASSERT_TRUE(importing->sendCall(kImportCompleteDatabaseSelector, {Value()}, [&](std::optional<plat::Array> r) {
        std::lock_guard lock(m);
        reply = std::move(r);
        replied = true;
        cv.notify_one();
    }));

    int raw = ipc::connectToPath(socketPath);
    ASSERT_GE(raw, 0);
    plat::Data body = lktest::BinaryPlistBuilder::nestedArrays(100000);
    plat::Data frame{static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                     static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_EQ(::send(raw, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char byte;
    EXPECT_EQ(::read(raw, &byte, 1), 0) << "the deep frame's connection is closed without a reply";
    ::close(raw);

    std::unique_lock lock(m);
    cv.wait(lock, [&] { return replied; });
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 3u);
    EXPECT_FALSE(ipc::errorFromArgument((*reply)[2]).isSet()) << ipc::errorFromArgument((*reply)[2]).text();
    EXPECT_TRUE((*reply)[0].isData());
    lock.unlock();
    importing->close();
    importing->waitUntilClosed();
    EXPECT_EQ(waitForExit(pid), 0);
}

// An old item whose title is 50 MB long carries over whole (found through its title's index entry too), while the
// service's peak memory and the new store's size stay a small multiple of the title rather than growing with every
// save of the item's listing during the import.
TEST_F(ServiceE2ETest, ATitleOfFiftyMegabytesCarriesOverWholeAtABoundedCost) {
    placeSampleStore();
    constexpr size_t kTitleSize = 50u * 1024 * 1024;
    // One word of the whole length: the hardest case for the word index, which files it as one word.
    lktest::execOnStore(home_.file("home") + kLK6DatabasePath,
                        "UPDATE ZTREEITEM SET ZTITLE = replace(hex(zeroblob(" + std::to_string(kTitleSize / 2) +
                            ")), '0', 'x') WHERE ZTITLE = 'Template A'");
    const std::string socketPath = home_.file("run/service.sock");
    const pid_t pid = startListeningService(socketPath);
    // Held open until the client is done: the service ends when its last connection closes.
    const int held = connectWhenListening(socketPath);
    ASSERT_GE(held, 0);

    auto [status, out] = runClient("--connect '" + socketPath + "' import");
    ::close(held);
    int exit = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &exit, 0, &usage), pid);
    ASSERT_EQ(status, 0) << out.dump(2).substr(0, 4000);
    ASSERT_TRUE(out["folder"].is_string());
    const std::string folder = out["folder"];

    uintmax_t storeBytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) storeBytes += entry.file_size();
    }
    // The title is held by the old store's copy and by the listing's record and its index entry, each met again by
    // leveldb's log and table files; the word index files only the word's first kilobyte. A copy per save of the
    // listing, or the template's title indexed for its auction copies, would add many more.
    EXPECT_LT(storeBytes, 9 * kTitleSize) << "store of " << storeBytes / (1024 * 1024) << " MiB";
    EXPECT_LT(static_cast<uintmax_t>(usage.ru_maxrss) * 1024, 32 * kTitleSize)
        << "peak of " << usage.ru_maxrss / 1024 << " MiB";

    lk::registerListingClasses();
    auto context = SDBContext::create(folder + "/Lotkeeper.leveldb");
    ASSERT_TRUE(context);
    auto listing = lk::anyRecordWithValue<LKEbayListing>(*context, "title", Value(std::string(kTitleSize, 'x')));
    ASSERT_TRUE(listing) << "no listing is found by the whole title";
    EXPECT_EQ(listing->sku(), "SKU-1");
    listing.reset();
    context->closeDatabase();
}
