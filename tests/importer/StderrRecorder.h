// Sends descriptor 2 into a temporary file for one scope, so that tests can read what was logged.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempDir.h"

namespace lktest {

class StderrRecorder {
public:
    StderrRecorder() : saved_(dup(STDERR_FILENO)) {
        int fd = ::open(dir_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrRecorder() {
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrRecorder(const StderrRecorder&) = delete;
    StderrRecorder& operator=(const StderrRecorder&) = delete;

    /// Everything written so far.
    std::string text() const {
        std::ifstream in(dir_.file("stderr.txt"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TempDir dir_;
    int saved_;
};

}  // namespace lktest
