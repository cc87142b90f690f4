// The texts that the store's key builders, record encoders and readers share: the prefix of record keys and the
// suffixes of the names in a stored record.
#pragma once

#include <string_view>

namespace sdb {

/// Storage keys of records: "/obj/" + class name + "/" + uuid.
inline constexpr std::string_view kObjectKeyPrefix = "/obj/";

/// Name suffixes of stored record maps (FlexBuffers and JSON alike): a reference, a date, data, an archived object.
inline constexpr std::string_view kStorageKeySuffix = "#storageKey";
inline constexpr std::string_view kDateSuffix = "#date";
inline constexpr std::string_view kDataSuffix = "#data";
inline constexpr std::string_view kArchiveSuffix = "#archive";

}  // namespace sdb
