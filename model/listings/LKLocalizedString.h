// Display texts of the model: looked up in the application's string tables with the English text as key.
#pragma once

#include <string>
#include <string_view>

namespace lk {

/// The translation of `text` in the string table `table` (the default table when empty); the text itself when the
/// table has no translation.
std::string localizedString(std::string_view text, std::string_view table = {});

}  // namespace lk
