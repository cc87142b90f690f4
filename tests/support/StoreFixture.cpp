// The temporary store of tests and benchmarks.
#include "tests/support/StoreFixture.h"

#include <stdexcept>

namespace lktest {

// The folder is declared before the path, so it exists when the path is made from it.
StoreFixture::StoreFixture(int64_t options) : path_(dir_.file("store.leveldb")), options_(options) { reopen(options); }

StoreFixture::~StoreFixture() { close(); }

void StoreFixture::close() {
    // Closed explicitly, because a test may still hold the shared context after the fixture lets
    // it go.
    if (context_) context_->closeDatabase();
    context_.reset();
}

const std::shared_ptr<SDBContext>& StoreFixture::reopen() { return reopen(options_); }

const std::shared_ptr<SDBContext>& StoreFixture::reopen(int64_t options) {
    // The old context must be closed first, as leveldb allows one open of a database at a time.
    close();
    options_ = options;
    QFError error;
    // On failure the fixture is left closed.
    context_ = SDBContext::create(path_, options_, &error);
    if (!context_) throw std::runtime_error("cannot open the test store: " + error.text());
    return context_;
}

std::vector<std::string> StoreFixture::keysOnDisk() const {
    auto context = SDBContext::create(path_, options_);
    if (!context) throw std::runtime_error("cannot open the test store to list its keys");
    auto keys = context->allKeysWithPrefix("");
    context->closeDatabase();
    return keys;
}

}  // namespace lktest
