// Times packing one file into a new archive with the diagnostic bundle's zip writer, for
// comparison with Info-ZIP's zip at the same level.
#include <chrono>
#include <cstdio>
#include <string>

#include "diagnostics/zip_archive.h"
#include "platform/base/sysroot.h"

int main(int argc, char** argv) {
    // With exactly one argument the usage goes to stdout and the exit is 0; any other count, or
    // --help followed by two more arguments, sends it to stderr with exit 2.
    if (argc != 3 || std::string(argv[1]) == "--help") {
        std::fputs(
            "Usage: zip_bench SOURCE ARCHIVE\n"
            "Creates ARCHIVE holding SOURCE (host paths) with ZipCreate, ZipAddFile and\n"
            "ZipClose, and prints the seconds it took. The system root is $MARNOCK_SYSROOT.\n",
            argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr, "zip_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string source = argv[1];
    // The entry name is the text after the last slash, or the whole path when there is none, as
    // npos plus one wraps to 0: "/tmp/log.txt" is stored as "log.txt".
    const std::string name = source.substr(source.find_last_of('/') + 1);
    const auto start = std::chrono::steady_clock::now();
    ZipArchivePtr archive = ZipCreate(argv[2], nullptr);
    if (!archive) {
        std::fprintf(stderr, "zip_bench: cannot create %s (0x%X)\n", argv[2], ZipGetLastError());
        return 1;
    }
    const std::uint32_t added = ZipAddFile(archive.get(), name, source);
    const std::uint32_t closed = ZipClose(std::move(archive));
    const auto end = std::chrono::steady_clock::now();
    // The results are checked only after the end time is taken, so reporting stays out of the
    // figure.
    if (added != kZipOk || closed != kZipOk) {
        std::fprintf(stderr, "zip_bench: add 0x%X, close 0x%X\n", added, closed);
        return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double>(end - start).count());
    return 0;
}
