// libFuzzer target: the PE version reader over any bytes, and over damaged copies of a valid PE
// file, must neither crash, nor read out of bounds, nor hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/files/pe_version.h"
#include "tests/support/pe_builder.h"

namespace {

bool Read(const std::string& bytes, std::uint64_t& version) {
    return platform::GetFileVersionFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t version = 0;
    if (size == 0 || (data[0] & 1) != 0) {
        // The input itself is the file.
        platform::GetFileVersionFromBytes(std::span<const std::uint8_t>(data, size), version);
        return 0;
    }
    // Otherwise the input damages a valid file, so that the search reaches the deep structures
    // at once: a length to cut it to, then patches of (16-bit offset, byte).
    static const std::string kTemplates[] = {
        testing_support::BuildPeWithVersion(1, 2, 3, 4),
        testing_support::BuildPeWithVersion(5, 6, 7, 8, testing_support::PeKind::kPe32Plus),
    };
    std::string file = kTemplates[(data[0] >> 1) & 1];
    std::size_t at = 1;
    if (size >= 3) {
        const std::size_t cut = data[1] | static_cast<std::size_t>(data[2]) << 8;
        if (cut != 0 && cut < file.size()) {
            file.resize(cut);
        }
        at = 3;
    }
    for (; at + 3 <= size; at += 3) {
        const std::size_t offset = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        if (offset < file.size()) {
            file[offset] = static_cast<char>(data[at + 2]);
        }
    }
    const bool found = Read(file, version);
    // An untouched file must still be read right.
    if (size <= 3 && file.size() == kTemplates[(data[0] >> 1) & 1].size() && !found) {
        std::abort();
    }
    return 0;
}
