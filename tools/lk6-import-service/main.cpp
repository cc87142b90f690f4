// The import service process: a listener with a ServiceDelegate, driven by the main run loop until its last
// connection has closed.
//
//   lk6-import-service                 serve the connected socket on descriptor 3 (started by a client)
//   lk6-import-service --listen PATH   serve every peer of this user that connects to PATH
//
// LK_STOP_AT_IMPORT_PHASE=N (tests only): the service stops itself (SIGSTOP) as phase N of a complete import starts
// (1 to 10 the steps, 11 the full-text phase), so that a test can kill it inside a phase however short it is.
//
// Concurrency: every connection runs its calls on its own thread with its own importer and store. The old store is
// open once per process and serves one thread at a time, so complete imports, single-item imports and the reading
// of the old defaults each hold the process's import lock (LKImportLock) for their whole length: a second such call
// waits, and its client is told that it waits (updateImporterWaiting:). The rest of the process-wide state (account
// mapping, rule translation, site tables, user defaults, the image library's deletion notices, the capture of
// standard error) is either changed only under that lock or guarded on its own; README.md lists each.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/UnmappedReadEnvironment.h"
#include "importer/Lotkeeper6Importer.h"
#include "importer/ServiceDelegate.h"
#include "platform/ClaimedFolder.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"
#include "platform/ipc/Listener.h"

namespace {

constexpr int kLaunchDescriptor = 3;

int usage() {
    fprintf(stderr, "usage: lk6-import-service [--listen PATH]\n"
                    "  Without --listen the service serves the connected socket on descriptor 3.\n");
    return 2;
}

/// The phase named by LK_STOP_AT_IMPORT_PHASE, at whose start the service stops itself; none when unset.
void stopAtImportPhaseForTests() {
    const char* env = getenv("LK_STOP_AT_IMPORT_PHASE");
    if (!env || !*env) return;
    char* end = nullptr;
    const long stopAt = strtol(env, &end, 10);
    if (*end != '\0' || stopAt < 1 || stopAt > Lotkeeper6Importer::kFullTextPhase) return;
    Lotkeeper6Importer::setPhaseObserver([stopAt](int phase) {
        if (phase == stopAt) raise(SIGSTOP);
    });
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // Folders of imports that an earlier service left half-made when it was killed.
    plat::removeAbandonedClaimedFolders();
    stopAtImportPhaseForTests();
    // An import fills a store and a full-text index as large as the old store: their table files are read without
    // being mapped, so that the service's memory does not grow with them.
    SDBContext::setDatabaseEnvironment(sdb::unmappedReadEnvironment());
    SDBFullTextIndexer::setDatabaseEnvironment(sdb::unmappedReadEnvironment());
    std::unique_ptr<ipc::Listener> listener;
    if (argc == 3 && strcmp(argv[1], "--listen") == 0) {
        QFError error;
        listener = ipc::Listener::listeningAt(argv[2], &error);
        if (!listener) {
            fprintf(stderr, "lk6-import-service: cannot listen at %s: %s\n", argv[2], error.text().c_str());
            return 1;
        }
    } else if (argc == 1) {
        struct stat st {};
        if (fstat(kLaunchDescriptor, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "lk6-import-service: no connection on descriptor %d; start it through lk6-import or "
                            "use --listen PATH\n", kLaunchDescriptor);
            return 2;
        }
        listener = ipc::Listener::withConnectedSocket(kLaunchDescriptor);
    } else {
        return usage();
    }

    ServiceDelegate delegate;
    listener->setDelegate([&delegate](const std::shared_ptr<ipc::Connection>& connection) {
        return delegate.listenerShouldAcceptNewConnection(connection);
    });
    // The service ends when its last connection has closed (a call still running keeps its connection open).
    listener->setIdleHandler([] { plat::RunLoop::main().post([] { plat::RunLoop::main().stop(); }); });
    listener->resume();
    plat::RunLoop::main().run();
    listener->invalidate();
    return 0;
}
