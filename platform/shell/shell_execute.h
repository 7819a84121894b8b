// ShellExecute: opening a program, a document, a folder or a URL as the shell opens it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Show commands, numbered as Windows numbers them. Programs here have no windows, so the show
// command changes nothing; it is taken for the record.
constexpr int kSwShowNormal = 1;

// Results below 33 are failures, with the shell's numbers.
enum ShellExecuteError : std::uintptr_t {
    kSeErrOutOfMemory = 0,
    kSeErrFileNotFound = 2,
    kSeErrPathNotFound = 3,
    kSeErrAccessDenied = 5,
    kSeErrBadFormat = 11,
    kSeErrNoAssociation = 31,
};

// Opens a file with a verb ("open", or empty for the default, which is "open"):
// - a program (a file CreateProcess can start) runs with the parameters as the rest of its
//   command line, in the folder given (the caller's own when empty), and is not waited for;
// - a URL ("scheme://..." or "mailto:..."), a folder or any other file is handed to xdg-open.
// The result is above 32 on success. Failures: 2 or 3 when the file or its folder is missing,
// 5 when it may not be run, 11 when a ".exe" file is no program, 0 when memory runs out, and 31
// for a verb other than "open" or a document nothing can open. The last error is set as well.
std::uintptr_t ShellExecute(std::string_view verb, std::string_view file,
                            std::string_view parameters, std::string_view directory,
                            int showCommand);

}  // namespace platform
