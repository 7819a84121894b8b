// ShellExecute with the "open" verb: a document or web address handed to the desktop's opener.
#pragma once

#include <string_view>

namespace platform {

// Shell results as the shell numbers them: above 32 is success.
enum ShellExecuteResult : int {
    kShellFileNotFound = 2,
    kShellOutOfMemory = 8,
    kShellSuccess = 42,
};

// Opens the file or URL with the desktop's opener (xdg-open, found on PATH), started in a
// session of its own so that it outlives neither more nor less than the desktop wants. Returns
// a value above 32 when the opener started; kShellFileNotFound (last error set) when there is
// no opener or the target is empty.
int ShellExecuteOpen(std::string_view target);

}  // namespace platform
