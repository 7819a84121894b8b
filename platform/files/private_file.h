// Files and folders that only this account may have written: what a program acting with more
// rights may believe without checking its content against another account's will.
#pragma once

#include <string>

namespace platform {

enum class Ownership {
    kPrivate,  // this account's alone
    kForeign,  // there, but another account wrote or could have written it
    kMissing,  // not there, or not readable
};

// Whether a host folder is this account's alone: a folder (not a link to one) that it owns and
// that neither its group nor other accounts may write to. *why says what is wrong otherwise.
Ownership CheckPrivateFolder(const std::string& hostPath, std::string* why);

// Reads a whole host file when it is this account's alone: a regular file (not a link) that it
// owns, that has no other hard link and that neither its group nor other accounts may write to.
// The checks and the reading go through one open, so that the file judged is the file read.
// Nothing is read from a file that is not private; *why says what is wrong.
Ownership ReadPrivateFile(const std::string& hostPath, std::string& bytes, std::string* why);

}  // namespace platform
