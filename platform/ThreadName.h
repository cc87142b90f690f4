// Names of threads as the system shows them (debuggers, `ps -L`, /proc/PID/task/*/comm).
#pragma once

#include <string>
#include <string_view>

namespace plat {

/// Names the calling thread after a queue label: the label's last dotted part, cut to the 15 bytes the system
/// keeps ("com.quillforge.remote-logger" names the thread "remote-logger").
void setCurrentThreadName(std::string_view label);
/// The calling thread's name as the system keeps it; empty when it cannot be read.
std::string currentThreadName();

}  // namespace plat
