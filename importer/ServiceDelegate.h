// ServiceDelegate: gives every new connection its own importer, exported with the importer protocol, and turns the
// connection's validated calls into the importer's methods. It has no state. Calls of different connections run at
// the same time on their connections' threads; the importer serialises those that read the old store through the
// process's import lock (LKImportLock).
#pragma once

#include <memory>

namespace ipc {
class Connection;
}

class ServiceDelegate {
public:
    /// Sets the exported and remote interfaces, exports a new Lotkeeper6Importer made with the connection (it lives
    /// as long as the connection), resumes the connection and answers YES. listener:shouldAcceptNewConnection:
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<ipc::Connection>& connection);
};
