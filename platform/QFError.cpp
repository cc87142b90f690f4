// Error texts and the inconsistency exception.
#include "platform/QFError.h"

// Chooses the text shown for an error: the description field first, then a user-info string, then
// a sentence built from domain and code; text() puts that choice in quotes after both.
std::string QFError::localizedDescription() const {
    if (!description.empty()) return description;
    auto it = userInfo.find("NSLocalizedDescription");
    if (it != userInfo.end() && it->second.isString()) return *it->second.string();
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string QFError::text() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
}

namespace qf {

void raiseInconsistency(const std::string& message) { throw InternalInconsistency(message); }

}  // namespace qf
