/*
 * Puts one gate, check(), in front of leveldb's appends, syncs and renames, and passes an
 * operation on to the real environment when the gate answers OK. Files opened through the two
 * factory methods come back in a wrapper that keeps a reference to the environment, so the
 * environment must outlive them. Countdowns, byte budget and failure count share one mutex, since
 * leveldb also works from a background thread.
 */
#include "tests/support/FaultInjectingEnv.h"

#include <memory>

#include "QFLevelDB/Sources/SDBContext.h"

namespace lktest {

namespace {

class FaultInjectingFile : public leveldb::WritableFile {
public:
    FaultInjectingFile(FaultInjectingEnv& env, std::string path, leveldb::WritableFile* file)
        : env_(env), path_(std::move(path)), file_(file) {}

    leveldb::Status Append(const leveldb::Slice& data) override {
        leveldb::Status status = env_.check(FaultInjectingEnv::Fault::kWrite, path_, data.size());
        return status.ok() ? file_->Append(data) : status;
    }
    leveldb::Status Close() override { return file_->Close(); }
    leveldb::Status Flush() override { return file_->Flush(); }
    leveldb::Status Sync() override {
        leveldb::Status status = env_.check(FaultInjectingEnv::Fault::kSync, path_);
        return status.ok() ? file_->Sync() : status;
    }

private:
    FaultInjectingEnv& env_;
    std::string path_;
    std::unique_ptr<leveldb::WritableFile> file_;
};

}  // namespace

FaultInjectingEnv::FaultInjectingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

FaultInjectingEnv::~FaultInjectingEnv() = default;

void FaultInjectingEnv::setPathPrefix(std::string prefix) {
    std::lock_guard lock(mutex_);
    prefix_ = std::move(prefix);
}

void FaultInjectingEnv::failAfter(Fault fault, int64_t n) {
    std::lock_guard lock(mutex_);
    countdowns_[static_cast<int>(fault)] = {true, n};
}

void FaultInjectingEnv::setFreeSpace(int64_t bytes) {
    std::lock_guard lock(mutex_);
    diskLimited_ = true;
    freeSpace_ = bytes;
}

void FaultInjectingEnv::clear() {
    // The path prefix and the failure count survive this; the old byte budget stays stored but is
    // ignored while diskLimited_ is false.
    std::lock_guard lock(mutex_);
    for (Countdown& countdown : countdowns_) countdown = {};
    diskLimited_ = false;
}

int64_t FaultInjectingEnv::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

leveldb::Status FaultInjectingEnv::check(Fault fault, const std::string& path, size_t bytes) {
    static const char* const kNames[] = {"injected write failure", "injected sync failure", "injected rename failure"};
    std::lock_guard lock(mutex_);
    if (!path.starts_with(prefix_)) return leveldb::Status::OK();
    Countdown& countdown = countdowns_[static_cast<int>(fault)];
    // With n = 2, calls pass at 2 and at 1, fail at 0 and go on failing below it. A write refused
    // here leaves the byte budget unspent.
    if (countdown.armed && countdown.remaining-- <= 0) {
        ++failures_;
        return leveldb::Status::IOError(path, kNames[static_cast<int>(fault)]);
    }
    if (fault == Fault::kWrite && diskLimited_) {
        // With 100 bytes left, an append of 60 leaves 40, one of 50 then fails and takes nothing,
        // and one of 40 still fits.
        if (static_cast<int64_t>(bytes) > freeSpace_) {
            ++failures_;
            return leveldb::Status::IOError(path, "No space left on device");
        }
        freeSpace_ -= static_cast<int64_t>(bytes);
    }
    return leveldb::Status::OK();
}

leveldb::Status FaultInjectingEnv::NewWritableFile(const std::string& fname, leveldb::WritableFile** result) {
    leveldb::WritableFile* file = nullptr;
    leveldb::Status status = target()->NewWritableFile(fname, &file);
    *result = status.ok() ? new FaultInjectingFile(*this, fname, file) : nullptr;
    return status;
}

leveldb::Status FaultInjectingEnv::NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) {
    leveldb::WritableFile* file = nullptr;
    // EnvWrapper would forward this call unchanged, and files opened for appending would then
    // escape the faults.
    leveldb::Status status = target()->NewAppendableFile(fname, &file);
    *result = status.ok() ? new FaultInjectingFile(*this, fname, file) : nullptr;
    return status;
}

leveldb::Status FaultInjectingEnv::RenameFile(const std::string& src, const std::string& target) {
    // The prefix is matched against the source path alone. The parameter hides the inherited
    // target(), hence this->target() below.
    leveldb::Status status = check(Fault::kRename, src);
    return status.ok() ? this->target()->RenameFile(src, target) : status;
}

ScopedDatabaseEnvironment::ScopedDatabaseEnvironment(leveldb::Env* env) { SDBContext::setDatabaseEnvironment(env); }

// No earlier environment is remembered, so an inner scope does not bring back an outer one.
ScopedDatabaseEnvironment::~ScopedDatabaseEnvironment() { SDBContext::setDatabaseEnvironment(nullptr); }

}  // namespace lktest
