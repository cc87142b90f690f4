// Kit errors.
#include "QFKit/NSError+QFExtensions.h"

// Builds the kit's own errors: both overloads use the kit domain and code 0, and store the
// description twice, as the error's text and in its user info.
QFError qf_errorWithLocalizedDescription(const std::string& description) {
    return QFError(kQFKitErrorDomain, 0, description, {{"NSLocalizedDescription", description}});
}

QFError qf_errorWithLocalizedDescription(const std::string& description, const std::string& recoverySuggestion) {
    return QFError(kQFKitErrorDomain, 0, description,
                   {{"NSLocalizedDescription", description}, {"NSLocalizedRecoverySuggestion", recoverySuggestion}});
}
