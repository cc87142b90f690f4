// Sync server replies from arbitrary bytes, through the adapter into the pull and push databases: the input is split
// at NUL bytes into the bodies of the change log, of bulk/get and of the bulk upload; the first byte picks the HTTP
// status of those answers. Later change-log pages and attachments answer 404.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QFLevelDB/Sync/SDBSyncPullDatabase.h"
#include "QFLevelDB/Sync/SDBSyncPushDatabase.h"
#include "QFLevelDB/Sync/SDBSynchServerAdapter.h"
#include "tests/support/SyncTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Plays one fuzz input back as the server's side of a pull and then a push. The entry point cuts
// the input into a status and up to three bodies, loads them into the transport, and gives that
// transport to one adapter that both transfers use. Folder, delegate and transport live in a
// static Harness across inputs, so load must replace the previous answers before a transfer
// starts.
class ReplayTransport : public plat::HttpTransport {
public:
    void load(int64_t status, std::vector<plat::Data> bodies) {
        std::lock_guard lock(mutex_);
        status_ = status;
        bodies_ = std::move(bodies);
        // Pads missing bodies with empty ones so that the indexes 0 to 2 used by perform are
        // valid. An input without a NUL byte gives one body, and the other two answers are then
        // empty.
        bodies_.resize(3);
    }
    std::optional<plat::HttpResponse> perform(const plat::HttpRequest& request, const plat::HttpTransferControl&,
                                              QFError*) override {
        std::lock_guard lock(mutex_);
        plat::HttpResponse response;
        response.url = request.url;
        response.statusCode = 404;
        const auto page = plat::headerValue(request.headers, "X-Page-Index");
        // Only page "0" gets the log; answering later pages too would serve the same body again
        // for each page asked for.
        if (request.url.ends_with("/changeLog") && page == "0") {
            answer(response, 0);
        } else if (request.url.ends_with("/bulk/get")) {
            answer(response, 1);
        } else if (request.url.ends_with("/bulk")) {
            answer(response, 2);
        }
        return response;
    }

private:
    // Reads status_ and bodies_ under the lock its caller perform already holds. It must not lock
    // mutex_ itself, because std::mutex is not recursive.
    void answer(plat::HttpResponse& response, size_t body) {
        response.statusCode = status_;
        response.body = bodies_[body];
        response.headers.emplace_back("Content-Type", "application/json");
    }
    std::mutex mutex_;
    int64_t status_ = 200;
    std::vector<plat::Data> bodies_;
};

// dir comes first because the delegate's initializer uses its path; members are built in
// declaration order.
struct Harness {
    lktest::TempDir dir;
    std::shared_ptr<synctest::TestDelegate> delegate = synctest::setUpSyncTest(dir.path());
    std::shared_ptr<ReplayTransport> transport = std::make_shared<ReplayTransport>();
};

void settle(const synch::Promise& promise) {
    synctest::runUntil([&] { return promise.isSettled(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size == 0) return 0;
    // Eight entries to match the mask & 7 below. A first byte of 14 gives index 6, so status 400;
    // half of the byte values give 200.
    static const int64_t kStatuses[] = {200, 200, 200, 200, 201, 204, 400, 500};
    std::vector<plat::Data> bodies(1);
    for (size_t i = 1; i < size; ++i) {
        // Only the first two NUL bytes split; later ones stay as data in the third body. After the
        // status byte, "a", NUL, "b", NUL, "c", NUL, "d" gives "a", "b" and "c", NUL, "d".
        if (data[i] == 0 && bodies.size() < 3) {
            bodies.emplace_back();
        } else {
            bodies.back().push_back(data[i]);
        }
    }
    harness.transport->load(kStatuses[data[0] & 7], std::move(bodies));
    auto adapter = SDBSynchServerAdapter::create("http://127.0.0.1:1/api", "T", harness.delegate, std::nullopt);
    adapter->setTransport(harness.transport);

    auto pull = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPullDatabase>(harness.dir.file("Pull.leveldb"),
                                                                         harness.delegate);
    if (pull) {
        // The promise must settle before the database is closed, or the transfer would still be
        // running on it.
        settle(pull->downloadFromServerUsingAdapter(adapter, 0));
        pull->closeDatabase();
    }
    auto push = SDBSynchDatabase::newDatabaseAtPath<SDBSyncPushDatabase>(harness.dir.file("Push.leveldb"),
                                                                         harness.delegate);
    if (push) {
        // Sets up a database of one object: its data, then hash, revision and reference count
        // under the same UUID, with an object count that agrees.
        const std::string key = "/obj/SyncChild/K0001";
        push->writeData(plat::Data{'x'}, key);
        push->writeString(std::string(40, 'a'), SDBSynchDatabase::hashKeyForUUID("K0001"));
        push->writeString(std::string("0"), SDBSynchDatabase::revisionKeyForUUID("K0001"));
        push->writeString(std::string("1"), SDBSynchDatabase::refCountKeyForUUID("K0001"));
        push->setObjectCount(1);
        settle(push->uploadToServerUsingAdapter(adapter));
        push->closeDatabase();
    }
    return 0;
}
