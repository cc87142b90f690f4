// The type table (identifier, parents, extensions) and the content signatures of the image types.
#include "platform/UniformType.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace plat::uti {
namespace {

// Names file types and relates them to one another through one constant table. Lookups by
// extension scan the rows in order, lookups by identifier go through find(), and conformsTo()
// climbs from a row to its parents by calling itself. Recognition by content doesn't use the
// table: it compares the leading bytes with fixed signatures and answers with the identifier
// constants of the header.
struct TypeInfo {
    std::string_view identifier;
    // Lists that own their elements: an initializer_list member would point into a temporary array that is gone
    // once the row has been copied into the table.
    std::vector<std::string_view> parents;
    std::vector<std::string_view> extensions;  // the first is the preferred one
};

// Each row names its direct parents; conformance follows them up to "public.item".
const std::array kTypes = {
    TypeInfo{"public.item", {}, {}},
    TypeInfo{"public.content", {"public.item"}, {}},
    TypeInfo{"public.data", {"public.item"}, {}},
    TypeInfo{"public.image", {"public.data", "public.content"}, {}},
    TypeInfo{"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe", "jfif"}},
    TypeInfo{"public.png", {"public.image"}, {"png"}},
    TypeInfo{"com.compuserve.gif", {"public.image"}, {"gif"}},
    TypeInfo{"public.tiff", {"public.image"}, {"tiff", "tif"}},
    TypeInfo{"org.webmproject.webp", {"public.image"}, {"webp"}},
    TypeInfo{"com.microsoft.bmp", {"public.image"}, {"bmp", "dib"}},
    TypeInfo{"com.microsoft.ico", {"public.image"}, {"ico"}},
    TypeInfo{"public.heic", {"public.image"}, {"heic"}},
    TypeInfo{"public.heif", {"public.image"}, {"heif"}},
    TypeInfo{"public.svg-image", {"public.image"}, {"svg"}},
    TypeInfo{"com.adobe.photoshop-image", {"public.image"}, {"psd"}},
    TypeInfo{"public.text", {"public.data", "public.content"}, {}},
    TypeInfo{"public.plain-text", {"public.text"}, {"txt", "text"}},
    TypeInfo{"public.html", {"public.text"}, {"html", "htm"}},
    TypeInfo{"public.xml", {"public.text"}, {"xml"}},
    TypeInfo{"public.json", {"public.text"}, {"json"}},
    TypeInfo{"public.rtf", {"public.text"}, {"rtf"}},
    TypeInfo{"com.adobe.pdf", {"public.data", "public.content"}, {"pdf"}},
    TypeInfo{"public.zip-archive", {"public.data"}, {"zip"}},
};

std::string lowercased(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

const TypeInfo* find(std::string_view identifier) {
    for (const auto& t : kTypes)
        if (t.identifier == identifier) return &t;
    return nullptr;
}

// The length test must come first, as it keeps memcmp inside the buffer: "WEBP" at offset 8 is
// compared only when at least 12 bytes are there.
bool startsWith(const uint8_t* bytes, size_t length, size_t offset, std::string_view signature) {
    return length >= offset + signature.size() && std::memcmp(bytes + offset, signature.data(), signature.size()) == 0;
}

}  // namespace

std::string preferredIdentifierForExtension(std::string_view extension) {
    std::string ext = lowercased(extension);
    // The table's extensions are lower case, so "JPG" matches as "jpg" and gives "public.jpeg". If
    // two rows listed the same extension, the earlier one would win.
    for (const auto& t : kTypes)
        for (auto e : t.extensions)
            if (e == ext) return std::string(t.identifier);
    return "dyn." + ext;
}

std::string preferredIdentifierForPath(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name out of the search:
    // "v1.2/readme" has no extension, and "a/b.tar.gz" has "gz".
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return preferredIdentifierForExtension("");
    return preferredIdentifierForExtension(name.substr(dot + 1));
}

std::optional<std::string> preferredExtension(std::string_view identifier) {
    const TypeInfo* t = find(identifier);
    if (!t || t->extensions.size() == 0) return std::nullopt;
    return std::string(*t->extensions.begin());
}

bool conformsTo(std::string_view identifier, std::string_view parent) {
    if (identifier == parent) return true;
    if (identifier.starts_with("dyn.")) return parent == kData || parent == kItem;
    const TypeInfo* t = find(identifier);
    if (!t) return false;
    // Depth-first: "public.png" reaches "public.content" through "public.image", after the branch
    // by "public.data" has failed. The recursion ends because no row is its own ancestor; a new
    // row must keep it so.
    for (auto p : t->parents)
        if (conformsTo(p, parent)) return true;
    return false;
}

std::optional<std::string> imageIdentifierForContents(const uint8_t* bytes, size_t length) {
    if (!bytes) return std::nullopt;
    if (startsWith(bytes, length, 0, "\xFF\xD8\xFF")) return std::string(kJPEG);
    if (startsWith(bytes, length, 0, "\x89PNG\r\n\x1A\n")) return std::string(kPNG);
    if (startsWith(bytes, length, 0, "GIF87a") || startsWith(bytes, length, 0, "GIF89a")) return std::string(kGIF);
    // The explicit length of 4 keeps the zero byte in the signature; a view made from the bare
    // literal would stop before it, leaving "II*" and "MM".
    if (startsWith(bytes, length, 0, std::string_view("II*\0", 4)) ||
        startsWith(bytes, length, 0, std::string_view("MM\0*", 4)))
        return std::string(kTIFF);
    // RIFF is a container shared with other formats such as WAV, so the tag at offset 8 decides;
    // bytes 4 to 7 hold a size and are not compared.
    if (startsWith(bytes, length, 0, "RIFF") && startsWith(bytes, length, 8, "WEBP")) return std::string(kWebP);
    // Two letters match easily, so the length of the 14-byte BMP file header is required too.
    if (startsWith(bytes, length, 0, "BM") && length >= 14) return std::string(kBMP);
    return std::nullopt;
}

}  // namespace plat::uti
