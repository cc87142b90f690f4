// Reading table files with pread: see UnmappedReadEnvironment.h.
#include "QFLevelDB/Sources/UnmappedReadEnvironment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <leveldb/env.h>

namespace {

// Replaces how leveldb opens files for random access and leaves the rest of the default
// environment as it is. NewRandomAccessFile opens a descriptor and hands it to a PreadFile, which
// owns it and serves reads into the caller's buffer. Failures at open and at read pass through one
// mapping, which keeps a missing file apart from other I/O errors.
leveldb::Status fileError(const std::string& name, int error) {
    return error == ENOENT ? leveldb::Status::NotFound(name, std::strerror(error))
                           : leveldb::Status::IOError(name, std::strerror(error));
}

/// One open table file; leveldb's table cache bounds how many are open at once. Read from any thread.
class PreadFile : public leveldb::RandomAccessFile {
public:
    PreadFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~PreadFile() override { ::close(fd_); }

    leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result, char* scratch) const override {
        size_t done = 0;
        while (done < n) {
            // pread takes its own offset and moves no shared file position, so concurrent reads do
            // not disturb each other. It may return less than asked: for n = 4096 and a first
            // result of 1000, the next call asks for 3096 bytes at offset + 1000.
            const ssize_t got = ::pread(fd_, scratch + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                *result = leveldb::Slice(scratch, 0);
                return fileError(name_, errno);
            }
            if (got == 0) break;  // end of file: a short read, as leveldb's own files give it
            done += static_cast<size_t>(got);
        }
        *result = leveldb::Slice(scratch, done);
        return leveldb::Status::OK();
    }

private:
    const int fd_;
    const std::string name_;
};

class UnmappedReadEnv : public leveldb::EnvWrapper {
public:
    UnmappedReadEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

    leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) override {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *result = nullptr;
            return fileError(name, errno);
        }
        *result = new PreadFile(fd, name);
        return leveldb::Status::OK();
    }
};

}  // namespace

leveldb::Env* sdb::unmappedReadEnvironment() {
    static UnmappedReadEnv* const env = new UnmappedReadEnv();
    return env;
}
