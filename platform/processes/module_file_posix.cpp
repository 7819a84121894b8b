// Modules found with dladdr; a crash with core files turned off.
#include "platform/processes/module_file.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdlib>

#include "platform/base/paths.h"

namespace platform {

std::string GetModuleFileNameOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return ToWindowsPath(info.dli_fname);
}

void CrashWithoutCoreFile() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

}  // namespace platform
