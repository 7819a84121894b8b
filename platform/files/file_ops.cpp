// The system-neutral part of the copy and move helpers.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "platform/files/file_ops.h"
#include "platform/files/file_ops_internal.h"

namespace platform {

std::string TemporaryNameBeside(std::string_view path) {
    // Each thread has its own generator, seeded once from the process number, the generator's own
    // address (which differs between threads) and the clock.
    static thread_local std::minstd_rand random(
        CurrentProcessNumber() ^ static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random)) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string text(path);
    const auto slash = text.find_last_of("\\/");
    const std::string folder =
        slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    // "C:\d\f.txt" gives "C:\d\.f.txt.mk-" followed by a number below 1000000000. A path without a
    // separator gets a bare name with no folder in front.
    return folder + "." + name + ".mk-" + std::to_string(random() % 1000000000);
}

}  // namespace platform
