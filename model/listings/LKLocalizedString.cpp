// Display texts of the model.
#include "model/listings/LKLocalizedString.h"

namespace lk {

std::string localizedString(std::string_view text, std::string_view) { return std::string(text); }

}  // namespace lk
