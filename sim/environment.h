// Reading the process environment, for the card modules' folders and
// settings.
#pragma once

#include <string>

namespace sim {

// A variable of the process environment; empty when unset, and empty too in
// a process with rights raised above its user's (setuid, setgid, file
// capabilities), which takes nothing from the user who started it.
std::string EnvironmentValue(const char* name);

}  // namespace sim
