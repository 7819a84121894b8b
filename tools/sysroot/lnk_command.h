// The "lnk" command of the sysroot tool: what a shell link in the system root points at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs "lnk show PATH" from args[i] on ("show", ...); returns the exit status.
int LnkCommand(const std::vector<std::string>& args, std::size_t i);
