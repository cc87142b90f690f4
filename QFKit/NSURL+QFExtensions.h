// The kit's URL conveniences: query parsing, socket addresses as URL text, and bookmark data of file URLs.
// File URLs are handled as absolute paths.
#pragma once

#include <optional>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

/// The query of the URL text (after "?", before "#") split at "&" and "=": a piece without "=" maps to the empty
/// string, further "=" parts are dropped, a later key replaces an earlier one; nothing is percent-decoded. An URL
/// without a query gives an empty dictionary. parsedQuery
plat::Dictionary parsedQuery(const std::string& url);

/// "address:port" or "[address]:port" of socket address data (byte 1 the family, 2 = IPv4 or 30 = IPv6, as the
/// platform lays it out; the Linux layout with a 16-bit family 2 or 10 is read too), behind "scheme://" when a
/// scheme is given. Nil for another family, data too short for its family, or port 0.
/// URLStringFromSockAddrData:scheme:
std::optional<std::string> URLStringFromSockAddrData(const plat::Data& address,
                                                     const std::optional<std::string>& scheme);

/// The URL of that text: nil when there is none or the scheme is no valid URL scheme. URLFromSockAddrData:scheme:
std::optional<std::string> URLFromSockAddrData(const plat::Data& address, const std::optional<std::string>& scheme);

/// A file URL ("file://" + path, or a plain absolute path) is reachable when a readable file is there; any other URL
/// when a HEAD request (13 seconds, no cache, no redirects) answers status 200. Blocks the calling thread.
/// isReachable
bool isReachable(const std::string& url);

/// Bookmark data of the file or folder at the absolute path; nil with the error when nothing is there.
/// securityScopedBookmarkDataWithError:
std::optional<plat::Data> securityScopedBookmarkDataWithError(const std::string& fileURLPath,
                                                              QFError* error = nullptr);
/// The path that bookmark data refers to; nil with the error when the data is malformed or the item is gone.
/// Staleness is not looked at. URLByResolvingSecurityScopedBookmarkData:withError:
std::optional<std::string> URLByResolvingSecurityScopedBookmarkData(const plat::Data& bookmark,
                                                                    QFError* error = nullptr);
