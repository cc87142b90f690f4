// Uniform type identifiers: the reverse-DNS names of file types ("public.jpeg"), found from a file name extension or
// from the first bytes of a file's content, with their conformance ("public.jpeg" is a "public.image").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::uti {

inline constexpr const char* kItem = "public.item";
inline constexpr const char* kContent = "public.content";
inline constexpr const char* kData = "public.data";
inline constexpr const char* kImage = "public.image";
inline constexpr const char* kJPEG = "public.jpeg";
inline constexpr const char* kPNG = "public.png";
inline constexpr const char* kGIF = "com.compuserve.gif";
inline constexpr const char* kTIFF = "public.tiff";
inline constexpr const char* kWebP = "org.webmproject.webp";
inline constexpr const char* kBMP = "com.microsoft.bmp";
inline constexpr const char* kText = "public.text";
inline constexpr const char* kPlainText = "public.plain-text";

/// The preferred identifier for a file name extension (without the dot, any case). An extension of no known type
/// gets a dynamic identifier "dyn." + the lower-cased extension, which conforms to "public.data" only.
std::string preferredIdentifierForExtension(std::string_view extension);

/// The preferred identifier for the extension of a path's last component ("" extension when it has none).
std::string preferredIdentifierForPath(std::string_view path);

/// The preferred file name extension of a type ("jpeg" for "public.jpeg"); nil for a type with none.
std::optional<std::string> preferredExtension(std::string_view identifier);

/// Whether `identifier` is `parent` or descends from it ("public.png" conforms to "public.image" and "public.data").
bool conformsTo(std::string_view identifier, std::string_view parent);

/// The image type whose signature the bytes start with (JPEG, PNG, GIF, TIFF, WebP, BMP); nil for anything else.
/// Reads at most the first 16 bytes.
std::optional<std::string> imageIdentifierForContents(const uint8_t* bytes, size_t length);

}  // namespace plat::uti
