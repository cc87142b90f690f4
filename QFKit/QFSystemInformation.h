// Facts about the machine and the running process: the platform serial number, the primary network address, the
// process list, other instances of this program, and the process's command-line options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

/// The machine's serial number: /sys/class/dmi/id/product_serial when readable and set, else /etc/machine-id
/// (white space trimmed); nil when neither exists. QFCopySerial
std::optional<std::string> QFCopySerial();
/// The 6-byte hardware address of the interface that carries the default route; six zero bytes when there is no
/// such interface. QFCopyMacAddress
plat::Data QFCopyMacAddress();

/// One dictionary per process, in the kernel's order: "name" (its command name) and "id" (decimal).
/// launchedBSDProcessInformations
plat::Array launchedBSDProcessInformations();
/// Whether another process (other id) runs the same executable. amIAlreadyRunning
bool amIAlreadyRunning();

/// Options of an argument list: each argument beginning with "-" maps to the next argument when that one does not
/// begin with "-" (which is then consumed), else to the null object; a repeated option keeps the later value.
/// parsedArguments
plat::Dictionary parsedArguments(const std::vector<std::string>& arguments);
/// The running process's arguments (program path first).
std::vector<std::string> processArguments();
