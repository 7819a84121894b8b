// ShellExecute "open": programs through CreateProcess, everything else through xdg-open.
#include "platform/shell/shell_execute.h"

#include "platform/base/command_line_split.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/process.h"

namespace platform {
namespace {

// Any value above 32 means success; Windows hands back an instance handle that is no more.
constexpr std::uintptr_t kStarted = 42;

bool IsUrl(std::string_view file) {
    const auto colon = file.find(':');
    if (colon == std::string_view::npos || colon < 2) {
        // "C:\..." is a drive, not a scheme.
        return false;
    }
    return file.substr(colon).starts_with("://") ||
           strncasecmp(std::string(file).c_str(), "mailto:", 7) == 0;
}

std::uintptr_t FromLastError() {
    switch (GetLastError()) {
        case kErrorFileNotFound:
            return kSeErrFileNotFound;
        case kErrorPathNotFound:
        case kErrorInvalidDrive:
        case kErrorBadNetPath:
            return kSeErrPathNotFound;
        case kErrorAccessDenied:
            return kSeErrAccessDenied;
        case kErrorBadExeFormat:
            return kSeErrBadFormat;
        case kErrorNotEnoughMemory:
            return kSeErrOutOfMemory;
        default:
            return kSeErrNoAssociation;
    }
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Hands a URL or a host path to the desktop's opener, without waiting for it.
std::uintptr_t OpenWithDesktop(const std::string& target, std::string_view directory) {
    ProcessInformation info;
    // Quoted so that the command line splits back into the address as it is, quotes included.
    if (!CreateProcess("", "xdg-open " + QuoteArgument(target), false, kCreateNewProcessGroup,
                       directory, StartupInfo{}, info)) {
        SetLastError(kErrorNoAssociation);
        return kSeErrNoAssociation;
    }
    return kStarted;
}

bool EndsWithExe(std::string_view file) {
    return file.size() >= 4 &&
           strcasecmp(std::string(file.substr(file.size() - 4)).c_str(), ".exe") == 0;
}

}  // namespace

std::uintptr_t ShellExecute(std::string_view verb, std::string_view file,
                            std::string_view parameters, std::string_view directory,
                            int showCommand) {
    static_cast<void>(showCommand);
    if (!verb.empty() && strcasecmp(std::string(verb).c_str(), "open") != 0) {
        SetLastError(kErrorNoAssociation);
        return kSeErrNoAssociation;
    }
    if (file.empty()) {
        SetLastError(kErrorFileNotFound);
        return kSeErrFileNotFound;
    }
    if (IsUrl(file)) {
        return OpenWithDesktop(std::string(file), directory);
    }
    const std::string host = FindProgram(file);
    if (host.empty()) {
        return FromLastError();
    }
    struct stat st {};
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return OpenWithDesktop(host, directory);
    }
    std::string commandLine = Quoted(file);
    if (!parameters.empty()) {
        commandLine += " " + std::string(parameters);
    }
    ProcessInformation info;
    if (CreateProcess(file, commandLine, false, kCreateNewProcessGroup, directory, StartupInfo{},
                      info)) {
        // The handle closes here; the layer reaps the program when it ends.
        return kStarted;
    }
    if (GetLastError() == kErrorBadExeFormat && !EndsWithExe(file)) {
        // Not a program: a document, opened by whatever the desktop opens it with.
        return OpenWithDesktop(host, directory);
    }
    return FromLastError();
}

}  // namespace platform
