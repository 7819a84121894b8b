// libFuzzer target: variable expansion over configured text and values that came from the
// network. It must end, stay within its length bound, and leave text without a reference alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/installer.h"
#include "fuzz/fuzz_sandbox.h"

namespace {

// What expansion may grow a text to; a longer text stays as long as it was.
constexpr std::size_t kMaxExpandedLength = 64 * 1024;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz_support::UseSandboxedSysroot();
    return 0;
}

// The input: variable definitions, one "name=value" a line, then a NUL, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view definitions = input.substr(0, split);
    const std::string_view text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    CInstaller engine({"\"Z:\\opt\\Setup.exe\" /silent", "Z:\\opt\\Setup.exe"});
    for (std::size_t start = 0; start < definitions.size();) {
        const std::size_t end = std::min(definitions.find('\n', start), definitions.size());
        const std::string_view line = definitions.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            engine.SetVariable(line.substr(0, equals), std::string(line.substr(equals + 1)));
        }
        start = end + 1;
    }
    const std::string expanded = engine.Expand(text);
    Check(expanded.size() <= std::max(text.size(), kMaxExpandedLength));
    if (text.find('%') == std::string_view::npos) {
        Check(expanded == text);
    }
    // Expanding again must end too, whatever the first pass produced.
    (void)engine.Expand(expanded);
    return 0;
}
