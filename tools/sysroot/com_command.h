// The "com" command of the sysroot tool: COM ports of the system root and their devices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs "com map N DEVICE", "com unmap N" or "com list" from args[i] on ("map", ...); returns the
// exit status.
int ComCommand(const std::vector<std::string>& args, std::size_t i);
