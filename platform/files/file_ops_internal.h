// What the system-neutral file helpers take from the system's side.
#pragma once

namespace platform {

// The running process's id, as a seed of its temporary names.
unsigned CurrentProcessNumber();

}  // namespace platform
