// Shared pieces of the synchronisation tests: small record classes that adopt the sync protocols, a host delegate
// that records what it is asked, an in-memory sync server on 127.0.0.1, and helpers that run the main run loop.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QFKit/NSData+Base64.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/Record.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBSynchContainerPropagator.h"
#include "QFLevelDB/Sync/SDBSynchEngine.h"
#include "QFLevelDB/Sync/SDBSynchEngineDelegate.h"
#include "QFLevelDB/Sources/SynchClassHooks.h"
#include "platform/Dispatch.h"
#include "tests/support/LocalHttpServer.h"

namespace synctest {

/// A sync container with a title, a counter and an array of children.
class SContainer : public sdb::Record<SContainer, SDBObject> {
public:
    // Both tables are local statics built on the first call, and building them calls the
    // superclass's classInfo(). The parent's table is therefore ready first, whatever order files
    // are initialised in.
    static const sdb::ClassInfo& classInfo() {
        using C = SContainer;
        static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&C::title, &C::setTitle>("title"),
                                                            sdb::prop<&C::views, &C::setViews>("views"),
                                                            sdb::prop<&C::children, &C::setChildren>("children")};
        // The registered name is this string, not the C++ class name.
        static const sdb::ClassInfo info{
            "SyncContainer", &Super::classInfo(), kProperties,
            {.autoDelete = false, .protocols = {kSDBSynchContainerProtocol}}};
        return info;
    }
    std::optional<std::string> title() const { return title_; }
    // The setter hands assign its own address as template argument. A setter copied for a new
    // property needs that argument changed as well, or it passes another property's setter.
    void setTitle(std::optional<std::string> v) { assign<&SContainer::setTitle>(title_, std::move(v)); }
    int64_t views() const { return views_; }
    void setViews(int64_t v) { assign<&SContainer::setViews>(views_, v); }
    plat::Array children() const { return children_; }
    void setChildren(plat::Array v) { assign<&SContainer::setChildren>(children_, std::move(v)); }

private:
    std::optional<std::string> title_;
    int64_t views_ = 0;
    plat::Array children_;
};

/// A sync child naming its container.
class SChild : public sdb::Record<SChild, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo() {
        using C = SChild;
        static constexpr sdb::PropertyInfo kProperties[] = {
            sdb::prop<&C::synchContainerStorageKey, &C::setSynchContainerStorageKey>("synchContainerStorageKey"),
            sdb::prop<&C::name, &C::setName>("name")};
        static const sdb::ClassInfo info{"SyncChild", &Super::classInfo(), kProperties,
                                         {.autoDelete = false, .protocols = {kSDBSynchChildProtocol}}};
        return info;
    }
    // Nil for a child that names no container.
    std::optional<std::string> synchContainerStorageKey() const { return key_; }
    void setSynchContainerStorageKey(std::optional<std::string> v) {
        assign<&SChild::setSynchContainerStorageKey>(key_, std::move(v));
    }
    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> v) { assign<&SChild::setName>(name_, std::move(v)); }

private:
    std::optional<std::string> key_;
    std::optional<std::string> name_;
};

/// A child that is synchronised without a container (like a library image), whose name is left out of its hash.
class SOrphan : public sdb::Record<SOrphan, SChild> {
public:
    static const sdb::ClassInfo& classInfo() {
        // Lists no properties of its own: the name and the container key come from SChild, whose
        // class info is the parent given here.
        static const sdb::ClassInfo info{"SyncOrphan", &Super::classInfo(), {},
                                         {.autoDelete = false, .protocols = {kSDBCustomHashableProtocol}}};
        return info;
    }
};

/// A record outside synchronisation.
class SPlain : public sdb::Record<SPlain, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo() {
        using C = SPlain;
        static constexpr sdb::PropertyInfo kProperties[] = {sdb::prop<&C::name, &C::setName>("name")};
        // No protocol is listed, which is what keeps this class apart from the sync classes above.
        static const sdb::ClassInfo info{"SyncPlain", &Super::classInfo(), kProperties, {.autoDelete = false}};
        return info;
    }
    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> v) { assign<&SPlain::setName>(name_, std::move(v)); }

private:
    std::optional<std::string> name_;
};

inline void registerTestClasses() {
    auto& registry = sdb::ClassRegistry::shared();
    registry.registerClass<SContainer>();
    registry.registerClass<SChild>();
    registry.registerClass<SOrphan>();
    registry.registerClass<SPlain>();
    // Hooks are attached by registered name, so the string must match the one in SOrphan's
    // classInfo(), and "name" must match the property's name in SChild.
    synch::registerSynchClassHooks("SyncOrphan", {{"name"}, true});
}

/// Runs the main run loop until `done` holds (false after 20 seconds).
inline bool runUntil(const std::function<bool()>& done) { return plat::RunLoop::main().runUntil(done, 20); }

/// A host that records what it is asked; its answers are fields the tests set.
class TestDelegate : public SDBSynchEngineDelegate {
public:
    std::optional<bool> markAnswer = true;  // nil: does not implement synchEngine:shouldMarkItemAsDirty:
    int64_t initialAction = 0;              // what decideInitialAction... hands its callback
    bool startTimer = false;
    bool upgradeSchema = true;
    bool resumeInitialPush = false;
    std::set<std::string> attachmentKeys;
    std::map<std::string, plat::Data> attachments;
    std::string folder;  // images and initial-pull destinations live here
    std::set<std::string> keepLocal;
    std::set<std::string> excludeFromInitialPush;
    std::set<std::string> hierarchy, autoResolvable, content;  // classification by storage key
    std::map<std::string, std::string> log;                    // operation -> last argument
    std::vector<std::string> calls;
    std::vector<std::string> changedKeys;
    plat::Dictionary conflicts;
    std::vector<std::string> copiedInitialKeys;
    // note() and called() hold this lock around the list of calls. The other fields are used
    // without it, so set the answers before an engine can call in.
    std::mutex mutex;

    void note(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Matches the whole text, arguments included: "move A to B" is not found by asking for "move".
    bool called(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::optional<bool> synchEngineShouldMarkItemAsDirty(SDBSynchEngine&, SDBObject&) override { return markAnswer; }
    void decideInitialActionAfterReceivingUserInfo(const plat::Value&, SDBSynchEngine&, int64_t proposed,
                                                   std::function<void(int64_t)> callback) override {
        // Logs what the engine proposed and then answers with the test's own choice, before
        // returning. A proposal of 2 is logged as "decide 2" even when initialAction is 0.
        note("decide " + std::to_string(proposed));
        callback(initialAction);
    }
    void synchEngineEnabledStateFailedWithError(SDBSynchEngine&, const QFError&) override { note("enabledFailed"); }
    bool shouldStartSyncTimer() override { return startTimer; }
    void synchEngineDidFinishInitialPull(SDBSynchEngine&) override { note("didFinishInitialPull"); }
    void synchEngineDidEnterConflictedState(SDBSynchEngine&, const plat::Dictionary& d) override {
        // Stored before the call is noted, so a test that waits for "conflicted" finds the
        // conflicts already filled in.
        conflicts = d;
        note("conflicted");
    }
    bool synchEngineShouldUpgradeSchemaVersion(SDBSynchEngine&) override {
        note("upgrade?");
        return upgradeSchema;
    }
    void synchEngineInitialPullDidFailWithError(SDBSynchEngine&, const QFError&) override { note("initialPullFailed"); }
    void synchEnginePullDidFailWithError(SDBSynchEngine&, const QFError&) override { note("pullFailed"); }
    bool synchEngineInitialPushDidFailWithError(SDBSynchEngine&, const QFError&) override {
        note("initialPushFailed");
        return resumeInitialPush;
    }
    void synchEnginePushDidFailWithError(SDBSynchEngine&, const QFError&) override { note("pushFailed"); }
    int64_t currentSchemaVersion() override { return 7; }
    // Answers from a set separate from the attachment data, so a test can announce an attachment
    // whose data is then missing.
    std::optional<bool> storageKeyHasAttachment(const std::string& key) override { return attachmentKeys.count(key) > 0; }
    std::optional<plat::Data> attachmentDataForStorageKey(const std::string& key) override {
        auto it = attachments.find(key);
        if (it == attachments.end()) return std::nullopt;
        return it->second;
    }
    std::string pathForInitialPullImages() override { return folder + "/initialImages"; }
    std::string pathForSecondaryPullImages() override { return folder + "/images"; }
    // setUpSyncTest makes the "staged" folder but not the databases inside it.
    std::string pathForInitialPullDatbase() override { return folder + "/staged/Lotkeeper.leveldb"; }
    std::string pathForInitialPullDatabaseFTSIndex() override { return folder + "/staged/Lotkeeper-FTSIndex.leveldb"; }
    bool initialPullDatabaseBuilderShouldCopyLocalStorageKeyToDestination(const std::string& key) override {
        return keepLocal.count(key) > 0;
    }
    // A key whose record cannot be read from the given context gets the suffix " (missing)", so
    // comparing the list with plain keys also checks the data.
    void synchEngineDidCopyInitialDataForKey(SDBSynchEngine&, const std::string& key,
                                             const std::shared_ptr<SDBContext>& context) override {
        // Every pulled record is already in the temporary store when the host hears of the first.
        copiedInitialKeys.push_back(key + (context->dataForStorageKey(key) ? "" : " (missing)"));
    }
    bool initialPushDatabaseBuilderShouldIncludeStorageKey(const std::string& key) override {
        return excludeFromInitialPush.count(key) == 0;
    }
    std::vector<SDBSynchKeyAndData> sortedKeyAndDataDictionariesForMergingFromDictionary(
        std::vector<SDBSynchKeyAndData> records) override {
        // Left in the order received, so a merge sees the records as they came.
        return records;
    }
    std::vector<std::string> conflictedKeysForMissingLocalStorageKey(const std::string&,
                                                                      const std::vector<std::string>& keys) override {
        // Reports all the keys it is given as conflicted.
        return keys;
    }
    // This and the next two questions each look in their own set. A key in none of the sets is
    // answered with false three times, and a key in several sets is answered with true more than
    // once.
    bool conflictIsHierarchyConflictStorageKey(const std::string& key, const std::vector<std::string>&) override {
        return hierarchy.count(key) > 0;
    }
    bool conflictIsAutoResolvableStorageKey(const std::string& key, const std::vector<std::string>&) override {
        return autoResolvable.count(key) > 0;
    }
    bool conflictIsContentConflictStorageKey(const std::string& key, const std::vector<std::string>&) override {
        return content.count(key) > 0;
    }
    bool autoResolveConflictForObject(const std::shared_ptr<SDBObject>& object, const plat::Data&,
                                      const std::vector<std::string>& keys) override {
        // Claims success without touching the object, so the record keeps its local values. The
        // object may be null, which is logged as "nil".
        note("autoResolve " + (object ? object->storageKey() : std::string("nil")));
        return true;
    }
    std::set<std::string> resolveHierarchyConflictForStorageKey(const std::string& key,
                                                                 const std::string& parent) override {
        // Only logs the move and names the key as affected; the record stays where it is.
        note("move " + key + " to " + parent);
        return {key};
    }
    std::set<std::string> deleteHierarchyConflictedItemWithStorageKey(const std::string& key) override {
        // Deletes nothing: the log entry and the returned key are the whole effect.
        note("deleteHierarchy " + key);
        return {key};
    }
    std::vector<std::string> deleteObjectFromLocalContext(const std::shared_ptr<SDBObject>& object) override {
        // Unlike the hierarchy answers above, this one really deletes. The key is taken beforehand
        // because it is still needed for the log and the result, and the log also tells whether
        // the context was ignoring count changes at that moment.
        const std::string key = object->storageKey();
        note("delete " + key + (object->context()->ignoreRefCountChanges() ? " ignoring counts" : ""));
        object->context()->deleteObjectFromDatabase(*object);
        return {key};
    }
    void synchEnginePullOperationDidChangeObjectsWithStorageKeys(SDBSynchEngine&,
                                                                 const std::vector<std::string>& keys) override {
        // Replaced at each call, so it holds the keys of the latest pull only.
        changedKeys = keys;
    }
};

/// Prepares a test: the test classes registered, retries and timers made short, and a host whose folders (images,
/// initial-pull images, staged store) lie in `folder`.
inline std::shared_ptr<TestDelegate> setUpSyncTest(const std::string& folder) {
    registerTestClasses();
    // Applies to the whole process and is not put back here. Scaled by 0.0001, a delay of 30
    // seconds becomes 3 milliseconds.
    plat::setDelayScale(0.0001);
    auto delegate = std::make_shared<TestDelegate>();
    delegate->folder = folder;
    // The delegate answers with paths below these folders but does not create them. Folders that
    // already exist are left as they are.
    for (const char* sub : {"/images", "/initialImages", "/staged"}) std::filesystem::create_directories(folder + sub);
    return delegate;
}

/// One record as the server keeps it.
struct ServerRecord {
    std::string data;  // raw bytes
    std::string hash;
    int64_t revision = 0;
    // Kept as text and written into replies unquoted, so it must be a JSON number. When empty, the
    // reply leaves the field out.
    std::string refCount;
};

/// A sync server in memory: users, sessions, a change log by session counter, records and attachments, with
/// forced answers for tests of failures.
class FakeSyncServer {
public:
    struct Request {
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string("<none>") : it->second;
        }
    };

    // Guards the server's public state, which handlers change on the server's threads. Hold it to
    // touch the fields directly while requests may arrive, but not while calling requestsTo(),
    // force() or putRecord(): they take it themselves and it is not recursive.
    std::mutex mutex;
    std::map<std::string, ServerRecord> records;
    std::map<std::string, std::string> attachments;  // lower-case uuid -> bytes
    // Grows with each stored record and is not reduced to distinct keys: a record uploaded twice
    // appears twice.
    std::vector<std::pair<int64_t, std::string>> changes;  // (session counter, storage key)
    int64_t sessionCounter = 0;
    // One sequence for all records, so no two stored versions share a revision, even after a
    // reset.
    int64_t nextRevision = 1;
    std::string libraryIdentifier = "LIB-1";
    // Small, so that three changes already need a second page.
    size_t changeLogPageSize = 2;
    std::vector<Request> requests;
    std::map<std::string, std::vector<int>> forcedStatus;  // "METHOD path" -> statuses answered first, in order
    // Counts the tokens handed out and numbers them; deleting a token does not lower it.
    int openSessions = 0;
    std::set<std::string> withheld;                 // keys bulk/get leaves out of its reply
    std::string attachmentContentType = "image/jpeg";

    /// While held, uploads (POST /bulk) wait before they are stored and answered.
    void holdUploads(bool hold) {
        {
            std::lock_guard lock(gateMutex_);
            uploadsHeld_ = hold;
        }
        gate_.notify_all();
    }

    FakeSyncServer()
        : http_([this](httplib::Server& s) {
              s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  // Recorded before any answer is chosen, so forced failures and unknown paths are
                  // in the log too. A forced request keeps an empty body there, because no handler
                  // runs to add it.
                  requests.push_back({req.method, req.path, req.headers, req.body});
                  auto it = forcedStatus.find(req.method + " " + req.path);
                  if (it != forcedStatus.end() && !it->second.empty()) {
                      res.status = it->second.front();
                      // Each status is used once: after forcing {500, 503} the first two requests
                      // fail so and the third reaches its handler.
                      it->second.erase(it->second.begin());
                      return httplib::Server::HandlerResponse::Handled;
                  }
                  return httplib::Server::HandlerResponse::Unhandled;
              });
              s.Post("/users/verify", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  recordBody(req);
                  json(res, "{\"changeSessionCounter\":" + std::to_string(sessionCounter) +
                                ",\"libraryIdentifier\":\"" + libraryIdentifier + "\"}");
              });
              s.Get("/users/reset", [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  // Attachments, the request log and the revision sequence survive a reset. The
                  // changed library identifier is also what later verify replies carry.
                  records.clear();
                  changes.clear();
                  sessionCounter = 0;
                  libraryIdentifier = "LIB-RESET";
                  json(res, "{\"libraryIdentifier\":\"LIB-RESET\"}");
              });
              s.Post("/syncTokens", [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  ++openSessions;
                  json(res, "{\"uuid\":\"TOKEN-" + std::to_string(openSessions) + "\"}");
              });
              s.Delete(R"(/syncTokens/(.*))", [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  // The token in the path is not checked; any token gets the current session
                  // counter.
                  json(res, "{\"changeSessionCounter\":" + std::to_string(sessionCounter) + "}");
              });
              s.Get("/changeLog", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  const int64_t since = std::stoll(req.get_header_value("X-Last-Known-Sync-Session"));
                  const size_t page = std::stoul(req.get_header_value("X-Page-Index"));
                  std::vector<std::string> keys;
                  for (const auto& [counter, key] : changes) {
                      // Strictly later sessions only: a client that knows session 3 is told of
                      // session 4 onwards.
                      if (counter > since) keys.push_back(key);
                  }
                  // Pages count from 0, and a page past the end is a 404. With three keys and a
                  // page size of 2, page 0 has two keys, page 1 has one, and page 2 fails as 4 >=
                  // 3. With no changes page 0 is already a 404.
                  if (page * changeLogPageSize >= keys.size()) {
                      res.status = 404;
                      return;
                  }
                  std::string body = "{\"changedUUIDs\":[";
                  for (size_t i = page * changeLogPageSize; i < std::min(keys.size(), (page + 1) * changeLogPageSize); ++i) {
                      body += (i > page * changeLogPageSize ? ",\"" : "\"") + keys[i] + "\"";
                  }
                  json(res, body + "]}");
              });
              s.Post("/bulk/get", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  recordBody(req);
                  // The request body must be a JSON array of storage keys, as its elements are
                  // walked right below.
                  auto keys = SDBSynchContainerPropagator::dictionaryFromJSONData(plat::Data(req.body.begin(), req.body.end()));
                  std::string body = "[";
                  for (const plat::Value& key : *keys->array()) {
                      auto it = records.find(key.stringValue());
                      // Unknown and withheld keys are dropped without an error, so a reply may
                      // hold fewer records than were asked for.
                      if (it == records.end() || withheld.count(it->first)) continue;
                      // Tests the text built so far, not the position in the list, since the first
                      // keys may have been skipped.
                      if (body.size() > 1) body += ",";
                      // The data is encoded without line breaks, which a JSON string may not
                      // contain.
                      body += "{\"storageKey\":\"" + it->first + "\",\"data\":\"" +
                              base64EncodedStringWithNewlines(plat::Data(it->second.data.begin(), it->second.data.end()), false) +
                              "\",\"clientHash\":\"" + it->second.hash + "\",\"revision\":" +
                              std::to_string(it->second.revision) +
                              (it->second.refCount.empty() ? "" : ",\"refCount\":" + it->second.refCount) + "}";
                  }
                  json(res, body + "]");
              });
              s.Post("/bulk", [this](const httplib::Request& req, httplib::Response& res) {
                  {
                      // Waits before taking the main mutex, so other requests and the test itself
                      // can go on while an upload is held. The upload is already in the request
                      // log by then, still without its body.
                      std::unique_lock gate(gateMutex_);
                      gate_.wait(gate, [this] { return !uploadsHeld_; });
                  }
                  std::lock_guard lock(mutex);
                  recordBody(req);
                  const std::string type = req.get_header_value("Content-Type");
                  // Takes everything after "boundary=" (9 characters), so the boundary must be the
                  // last parameter and unquoted.
                  const std::string boundary = type.substr(type.find("boundary=") + 9);
                  // One session covers the whole upload: all its parts are logged under the same
                  // counter.
                  ++sessionCounter;
                  std::string reply = "{";
                  for (const auto& part : parts(req.body, boundary)) {
                      // Each part must carry the key, hash and count headers spelt exactly so,
                      // since at() throws for a missing name.
                      const std::string key = part.headers.at("X-Storage-Key");
                      // An existing record is overwritten without comparing revisions, so the last
                      // upload wins.
                      ServerRecord& record = records[key];
                      record.data = part.body;
                      record.hash = part.headers.at("X-Client-Hash");
                      record.refCount = part.headers.at("X-Ref-Count");
                      record.revision = nextRevision++;
                      changes.emplace_back(sessionCounter, key);
                      reply += std::string(reply.size() > 1 ? "," : "") + "\"" + key + "\":" + std::to_string(record.revision);
                  }
                  json(res, reply + "}");
              });
              s.Put("/attachment", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  recordBody(req);
                  // Stored under the header's text as sent. A later GET must use the same letter
                  // case to find it.
                  attachments[req.get_header_value("X-Attachment-UUID")] = req.body;
                  res.status = 200;
              });
              s.Get("/attachment", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  auto it = attachments.find(req.get_header_value("X-Attachment-UUID"));
                  if (it == attachments.end()) {
                      res.status = 404;
                      return;
                  }
                  res.set_content(it->second, attachmentContentType);
              });
          }) {}

    ~FakeSyncServer() { holdUploads(false); }  // a held upload would keep the server from stopping

    std::string url() const { return http_.url(); }
    std::vector<Request> requestsTo(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        std::vector<Request> found;
        for (const auto& r : requests) {
            // Compares the path exactly and returns copies in order of arrival, so a test can
            // examine them without the lock.
            if (r.method == method && r.path == path) found.push_back(r);
        }
        return found;
    }
    void force(const std::string& methodAndPath, std::vector<int> statuses) {
        std::lock_guard lock(mutex);
        // Replaces what was left of an earlier list for the same request.
        forcedStatus[methodAndPath] = std::move(statuses);
    }
    /// Adds a record as another client would, in a new session.
    void putRecord(const std::string& key, const std::string& data, const std::string& hash, const std::string& refCount) {
        std::lock_guard lock(mutex);
        ++sessionCounter;
        records[key] = {data, hash, nextRevision++, refCount};
        changes.emplace_back(sessionCounter, key);
    }

    struct Part {
        std::map<std::string, std::string> headers;
        std::string body;
    };
    // Splits a multipart body, which must end with the closing delimiter. For boundary B, "--B", a
    // header line, an empty line, "hi" and "--B--" give one part with the body "hi". A body
    // without the delimiter gives no parts.
    static std::vector<Part> parts(const std::string& body, const std::string& boundary) {
        std::vector<Part> result;
        const std::string delimiter = "--" + boundary;
        size_t pos = body.find(delimiter);
        while (pos != std::string::npos) {
            pos += delimiter.size();
            // Two dashes straight after the delimiter mark the end of the whole body.
            if (body.compare(pos, 2, "--") == 0) break;
            pos += 2;  // CRLF
            Part part;
            size_t lineEnd;
            // A line break found at pos itself means an empty line, which ends the headers.
            while ((lineEnd = body.find("\r\n", pos)) != pos) {
                const std::string line = body.substr(pos, lineEnd - pos);
                const size_t colon = line.find(": ");
                part.headers[line.substr(0, colon)] = line.substr(colon + 2);
                pos = lineEnd + 2;
            }
            pos += 2;
            // The line break before a delimiter belongs to the delimiter, so it is left out of the
            // part, while a line break ending the data itself is kept.
            const size_t next = body.find("\r\n" + delimiter, pos);
            part.body = body.substr(pos, next - pos);
            result.push_back(part);
            // Steps over that line break onto the next delimiter, where the loop expects to stand.
            pos = next + 2;
        }
        return result;
    }

private:
    // Separate from the main mutex, so that a held upload blocks nothing but uploads.
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool uploadsHeld_ = false;

    // The pre-routing hook records a request before its body is read; the handlers add the body. REQUIRES: mutex.
    void recordBody(const httplib::Request& req) {
        // Searches from the newest request backwards for one on this path that still has no body,
        // so earlier requests to the same path keep theirs.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->method == req.method && it->path == req.path && it->body.empty()) {
                it->body = req.body;
                return;
            }
        }
    }
    static void json(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }
    // Declared last, so it is built after the state its handlers use and destroyed before that
    // state goes.
    lktest::LocalHttpServer http_;
};

}  // namespace synctest
