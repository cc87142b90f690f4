// Byte cutting, ASCII85 text, and zlib/gzip compression of byte data, in memory and from file to file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/QFError.h"
#include "platform/Value.h"

/// The largest result of an in-memory inflation; a stream that would grow beyond it fails (a decompression bomb).
inline constexpr size_t kQFMaxInflatedBytes = 512u * 1024 * 1024;
/// The largest file an inflation to a file writes.
inline constexpr uint64_t kQFMaxInflatedFileBytes = 8ull * 1024 * 1024 * 1024;
/// The most passes of the "while possible" inflations (a stream that inflates to gzip again and again).
inline constexpr int kQFMaxInflatePasses = 16;

/// The bytes before the first `byte`; the whole data when it does not occur. subdataUntilByte:
plat::Data subdataUntilByte(const plat::Data& data, uint8_t byte);
/// The data without its zero bytes. dataByRemovingNilCharacters
plat::Data dataByRemovingNilCharacters(const plat::Data& data);

/// ASCII85 text without delimiters; a whole group of four zero bytes is "z". ascii85String
std::string ascii85String(const plat::Data& data);
/// Decodes ASCII85 text. Nil with an error of domain "ASCII85Error" for text that is not ASCII, a "z" inside a
/// group ("ASCII85: z inside ascii85 5-tuple") or any character outside "!" to "u" and "z", white space included
/// ("ASCII85: bad character in ascii85 string: %#o"). initWithASCII85String:
std::optional<plat::Data> initWithASCII85String(std::string_view text, QFError* error = nullptr);

/// The inflated bytes of the gzip stream the data begins with; the data itself when empty; nil when the stream is
/// corrupt, cut short, not gzip, or inflates to more than maxBytes. Bytes after the stream are ignored. inflateGzip
std::optional<plat::Data> inflateGzip(const plat::Data& data, size_t maxBytes = kQFMaxInflatedBytes);
/// The same for a zlib stream. inflate
std::optional<plat::Data> inflate(const plat::Data& data, size_t maxBytes = kQFMaxInflatedBytes);
/// inflateGzip again and again while the result begins with the gzip magic 1F 8B 08 (at most kQFMaxInflatePasses
/// passes); nil when a pass fails. Data without the magic comes back unchanged. inflateGzipWhilePossible
std::optional<plat::Data> inflateGzipWhilePossible(const plat::Data& data, size_t maxBytes = kQFMaxInflatedBytes);
/// A zlib stream at the default compression level; the data itself when empty. deflate
std::optional<plat::Data> deflate(const plat::Data& data);

/// Inflates the gzip file into the destination, streaming in 16 KiB blocks. YES only when the whole stream was
/// inflated; the destination is replaced atomically then and left untouched otherwise. Source and destination
/// must differ. inflateGzipAtPath:toPath:
bool inflateGzipAtPath(const std::string& source, const std::string& destination,
                       uint64_t maxBytes = kQFMaxInflatedFileBytes);
/// Inflates pass after pass until the result no longer begins with the gzip magic; the destination then holds the
/// final bytes (a source without the magic is copied unchanged). Intermediate files live in a private temporary
/// folder that is removed afterwards. inflateGzipWhilePossibleAtPath:toPath:
bool inflateGzipWhilePossibleAtPath(const std::string& source, const std::string& destination,
                                    uint64_t maxBytes = kQFMaxInflatedFileBytes);
