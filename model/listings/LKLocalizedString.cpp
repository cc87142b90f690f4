// Display texts of the model, from the main bundle's string tables.
#include "model/listings/LKLocalizedString.h"

#include "platform/Bundle.h"

namespace lk {

std::string localizedString(std::string_view text, std::string_view table) {
    return plat::Bundle::mainBundle().localizedStringForKey(std::string(text), {}, std::string(table));
}

}  // namespace lk
