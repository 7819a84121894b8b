// The "lnk" command of the sysroot tool: prints a shell link's target, arguments, working
// folder, description and icon, so that admins can see what a shortcut opens.
#include "tools/sysroot/lnk_command.h"

#include <strings.h>
#include <cstdio>

#include "platform/base/last_error.h"
#include "platform/shell/shell_link.h"

namespace {

constexpr const char* kLnkUsage = "Usage: sysroot [--root DIR] lnk show PATH\n";

void Line(const char* label, const std::string& value) {
    std::printf("%-18s%s\n", label, value.c_str());
}

}  // namespace

int LnkCommand(const std::vector<std::string>& args, std::size_t i) {
    if (i + 2 != args.size() || strcasecmp(args[i].c_str(), "show") != 0) {
        std::fputs(kLnkUsage, stderr);
        return 2;
    }
    const std::string& path = args[i + 1];
    platform::ShellLink link;
    if (const platform::HResult result = link.Load(path, platform::kStgmRead);
        platform::Failed(result)) {
        const auto code = static_cast<std::uint32_t>(result);
        std::fprintf(stderr, "sysroot: cannot read the link \"%s\": %s\n", path.c_str(),
                     platform::SystemErrorText(code).c_str());
        return 1;
    }
    int iconIndex = 0;
    const std::string icon = link.GetIconLocation(&iconIndex);
    Line("Target:", link.GetPath());
    Line("Arguments:", link.GetArguments());
    Line("Working folder:", link.GetWorkingDirectory());
    Line("Description:", link.GetDescription());
    Line("Icon:", icon.empty() ? std::string() : icon + "," + std::to_string(iconIndex));
    return 0;
}
