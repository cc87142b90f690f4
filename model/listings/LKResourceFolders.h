// Where the listing model finds its bundle resources and the application's Application Support folder.
#pragma once

#include <optional>
#include <string>

namespace lk {

/// The application's Application Support folder (not created here).
std::string applicationSupportFolder();

/// The path of the bundle resource "name.type" when it exists; nil otherwise.
std::optional<std::string> bundleResourcePath(const std::string& name, const std::string& type);

}  // namespace lk
