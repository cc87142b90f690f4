// Converts between typed streams and XML property lists with the platform's reader and writer, so that a reader
// and writer of typed streams written independently (tests/fixtures/legacy/typedstream.py) can check ours.
//   typedstream-convert decode <typed stream> <plist out>
//   typedstream-convert encode <plist> <typed stream out>
#include <cstdio>
#include <string>

#include "platform/PropertyList.h"
#include "platform/TypedStream.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: typedstream-convert decode|encode <in> <out>\n");
        return 2;
    }
    const std::string mode = argv[1];
    QFError error;
    auto bytes = plat::readFile(argv[2], 64u * 1024 * 1024, &error);
    std::optional<plat::Data> out;
    if (bytes && mode == "decode") {
        if (auto root = plat::TypedStreamReader::readRootObject(*bytes, &error)) {
            out = plat::dataFromPropertyList(*root, plat::PropertyListFormat::XML, &error);
        }
    } else if (bytes && mode == "encode") {
        if (auto root = plat::propertyListFromData(*bytes, &error)) {
            out = plat::TypedStreamWriter::dataWithRootObject(*root, &error);
        }
    }
    if (!out || !plat::writeFileAtomically(argv[3], out->data(), out->size(), &error)) {
        std::fprintf(stderr, "typedstream-convert: %s\n", error.isSet() ? error.text().c_str() : "bad arguments");
        return 1;
    }
    return 0;
}
