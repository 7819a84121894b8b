// The "lnk" command of the sysroot tool: prints a shell link's target, arguments, working
// folder, description and icon, so that admins can see what a shortcut opens; what a terminal
// would act on is printed as escapes.
#include "tools/sysroot/lnk_command.h"

#include <strings.h>
#include <cstdio>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/shell/shell_link.h"

namespace {

constexpr const char* kLnkUsage = "Usage: sysroot [--root DIR] lnk show PATH\n";

std::string Escape(const char* prefix, char32_t code, int digits) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%0*X", digits, static_cast<unsigned>(code));
    return prefix + std::string(hex);
}

// Characters that turn the direction of the text after them: a target could show one name and
// be another.
bool IsDirectionMark(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// A link's text as a terminal may be given it. A damaged or hostile link must not move the
// cursor, set the window's title or hide part of what it opens: control characters (C0 and DEL
// as \xHH, C1, line separators and direction marks as \uHHHH) and every byte that is not part
// of well-formed UTF-8 (as \xHH) are written as escapes.
std::string Printable(std::string_view text) {
    // The smallest code point of each encoded length: anything below it is an overlong form.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::string shown;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF &&
                (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            shown += Escape("\\x", lead, 2);
            ++i;
            continue;
        }
        if (code < 0x20 || code == 0x7F) {
            shown += Escape("\\x", code, 2);
        } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
                   IsDirectionMark(code)) {
            shown += Escape("\\u", code, 4);
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

void Line(const char* label, const std::string& value) {
    std::printf("%-18s%s\n", label, Printable(value).c_str());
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
