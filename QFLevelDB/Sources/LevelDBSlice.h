// Views between the store's text and leveldb's byte slices, without copying.
#pragma once

#include <leveldb/slice.h>

#include <string_view>

namespace sdb {

inline leveldb::Slice slice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }
inline std::string_view view(const leveldb::Slice& s) { return std::string_view(s.data(), s.size()); }

}  // namespace sdb
