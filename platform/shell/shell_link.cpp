// What the shell link object keeps the same way on both systems: the hot key and the show
// command are numbers, whatever the text properties are kept as.
#include "platform/shell/shell_link.h"

namespace platform {

HResult ShellLink::SetHotkey(std::uint16_t hotKey) {
    data_.hotKey = hotKey;
    return kSOk;
}

std::uint16_t ShellLink::GetHotkey() const {
    return data_.hotKey;
}

HResult ShellLink::SetShowCmd(int showCommand) {
    data_.showCommand = static_cast<std::uint32_t>(showCommand);
    return kSOk;
}

int ShellLink::GetShowCmd() const {
    return static_cast<int>(data_.showCommand);
}

}  // namespace platform
