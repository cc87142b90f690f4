// Frame bodies from a peer: decoded as a message, then its arguments checked against the schema of every selector
// of the service's interface and of the client's callback interface (calls and replies).
#include <cstddef>
#include <cstdint>
#include <string>

#include "importer/LKImporterProtocol.h"
#include "platform/ipc/Message.h"

namespace {
void validateAgainst(const ipc::Interface& interface, const ipc::Message& message) {
    const ipc::MethodSchema* method = interface.method(message.selector);
    if (!method) return;
    std::string reason;
    ipc::validateArguments(message.args, method->args, &reason);
    if (method->reply) ipc::validateArguments(message.args, *method->reply, &reason);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reason;
    auto message = ipc::decodeMessage(plat::Data(data, data + size), &reason);
    if (!message) return 0;
    validateAgainst(Lotkeeper6ImporterProtocolInterface(), *message);
    validateAgainst(Lotkeeper6ImporterCallbackProtocolInterface(), *message);
    return 0;
}
