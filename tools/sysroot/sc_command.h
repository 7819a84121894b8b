// The "sc" command of the sysroot tool and the start of automatic services at boot.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs "sc create|delete|query|qc|start|stop|config ..." from args[i] on; returns the exit
// status.
int ScCommand(const std::vector<std::string>& args, std::size_t i);

// Starts every service whose start type is automatic and that is stopped, printing each; the
// exit status is 1 when one could not be started.
int StartAutomaticServices();
