// A list of record uuids held back to back in one buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sdb {

/// The uuids a scan or a fetch found, in order, without a string per record: an evaluation over thousands of
/// records hands them on without allocating for each. A plain value; the views it gives last while it is unchanged.
class UUIDList {
public:
    void push_back(std::string_view uuid) {
        bytes_.append(uuid);
        ends_.push_back(bytes_.size());
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const {
        const size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    /// A view of each uuid, in order.
    std::vector<std::string_view> views() const {
        std::vector<std::string_view> out;
        out.reserve(size());
        for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
        return out;
    }

private:
    std::string bytes_;
    std::vector<size_t> ends_;
};

}  // namespace sdb
