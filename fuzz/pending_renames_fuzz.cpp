// libFuzzer target: the registry's list of moves delayed until the next start, as any program
// with registry rights may have left it. Reading it must not fault, and what it reads must
// write back to a list that reads the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/files/pending_renames.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<platform::PendingRename> read =
        platform::DecodePendingRenames(std::span<const std::uint8_t>(data, size));
    const std::vector<std::uint8_t> encoded = platform::EncodePendingRenames(read);
    const std::vector<platform::PendingRename> again = platform::DecodePendingRenames(encoded);
    Check(again.size() == read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        Check(again[i].source == read[i].source);
        Check(again[i].dest == read[i].dest);
        // A delete replaces nothing, so only a move keeps its "replace" mark.
        Check(read[i].dest.empty() || again[i].replaceExisting == read[i].replaceExisting);
    }
    return 0;
}
