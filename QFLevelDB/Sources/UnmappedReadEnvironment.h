// A leveldb environment that reads table files with pread instead of mapping them into memory.
#pragma once

namespace leveldb {
class Env;
}

namespace sdb {

/// The process's environment over the real file system whose table files are read into leveldb's bounded block
/// cache rather than mapped. Mapped tables (leveldb maps up to a thousand of them) stay in the process's resident
/// set once read, so the resident memory of a process that fills a large store grows with the store; read this way
/// it stays at the cache's size. Made on first use, never destroyed; any thread.
/// Install with SDBContext::setDatabaseEnvironment before the stores are opened.
leveldb::Env* unmappedReadEnvironment();

}  // namespace sdb
