// libFuzzer target: the shell link reader over any bytes, and over damaged copies of a valid
// link, must neither crash, nor read out of bounds; what it reads, written and read again, must
// come out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/shell/shell_link.h"

namespace {

// A link with every part the reader interprets: an ID list, a LinkInfo, all five strings and
// two extra data blocks.
std::vector<std::uint8_t> Template() {
    platform::ShellLink link;
    link.SetPath("C:\\Program Files\\Brenmoor\\EFTPOS\\pos.exe");
    link.SetWorkingDirectory("C:\\Program Files\\Brenmoor\\EFTPOS");
    link.SetArguments("/terminal pos.xml");
    link.SetDescription("Point of sale");
    link.SetIconLocation("C:\\Windows\\icons.dll", 4);
    platform::ShellLinkData data = link.Data();
    data.flags |= platform::kHasLinkTargetIdList;
    data.idList = {0x04, 0x00, 0x1F, 0x50, 0x00, 0x00};
    data.strings[platform::kLinkRelativePath] = std::string("..\0\\\0", 6);
    data.extraBlocks.push_back({0xA0000099, {12, 0, 0, 0, 0x99, 0, 0, 0xA0, 1, 2, 3, 4}});
    data.extraBlocks.push_back({0xA0000003, {8, 0, 0, 0, 3, 0, 0, 0xA0}});
    return platform::SerializeShellLink(data);
}

// Reading what was written gives back the same link.
void CheckRoundTrip(std::span<const std::uint8_t> bytes) {
    platform::ShellLinkData link;
    if (!platform::ParseShellLink(bytes, link)) {
        return;
    }
    const std::vector<std::uint8_t> written = platform::SerializeShellLink(link);
    platform::ShellLinkData again;
    if (!platform::ParseShellLink(written, again) ||
        platform::SerializeShellLink(again) != written || again.linkInfoPath != link.linkInfoPath) {
        std::abort();
    }
    for (int i = 0; i < platform::kLinkStringCount; ++i) {
        platform::LinkStringText(again, static_cast<platform::LinkString>(i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || (data[0] & 1) != 0) {
        // The input itself is the file.
        CheckRoundTrip(std::span<const std::uint8_t>(data, size));
        return 0;
    }
    // Otherwise the input damages a valid link, so that the search reaches the inner structures
    // at once: a length to cut it to, then patches of (16-bit offset, byte).
    static const std::vector<std::uint8_t> kTemplate = Template();
    std::vector<std::uint8_t> file = kTemplate;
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
            file[offset] = data[at + 2];
        }
    }
    platform::ShellLinkData link;
    const bool read = platform::ParseShellLink(file, link);
    // The untouched template must still be read.
    if (size <= 1 && !read) {
        std::abort();
    }
    CheckRoundTrip(file);
    return 0;
}
