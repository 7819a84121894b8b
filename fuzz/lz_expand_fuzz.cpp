// libFuzzer target: an LZ-compressed ("SZDD") file as a download may deliver it. Expansion must
// either fail with an LZ error and leave no destination, or write exactly the length it reports;
// a file that is not compressed is copied as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_sandbox.h"
#include "platform/files/lz_expand.h"

namespace {

std::string scratch;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    scratch = fuzz_support::UseSandboxedSysroot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = scratch + "/input.ex_";
    const std::string dest = scratch + "/output.exe";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(dest.c_str());
    const long result = platform::LzCopy(source, dest);
    std::ifstream probe(dest, std::ios::binary);
    if (result < 0) {
        // The destination was created and then deleted, or never reached.
        Check(!probe.is_open());
        return 0;
    }
    const std::string written = ReadAll(dest);
    Check(written.size() == static_cast<std::size_t>(result));
    static constexpr unsigned char kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        Check(written.size() == size && std::memcmp(written.data(), data, size) == 0);
    }
    return 0;
}
