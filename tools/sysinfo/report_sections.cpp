// Choosing the sections of a category list, and writing the report as text.
#include "tools/sysinfo/report_sections.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace sysinfo {
namespace {

using Reader = Section (*)(const Sources&);

// Pairs the category name a caller spells with the function that builds that section.
struct Category {
    const char* name;
    Reader read;
};

// The order here is the order that "all" expands to in SplitCategories, so it sets the order of
// sections in a full report.
constexpr Category kCategories[] = {
    {"SystemSummary", SystemSummary},
    {"ComponentsPorts", Ports},
    {"ComponentsUSB", UsbDevices},
    {"ComponentsPrinting", Printing},
    {"ComponentsStorage", Storage},
    {"ComponentsProblemDevices", ProblemDevices},
    {"ResourcesIO", IoResources},
    {"ResourcesMemory", MemoryResources},
    {"SWEnvEnvVars", EnvironmentVariables},
    {"SWEnvServices", Services},
    {"SWEnvStartupPrograms", StartupPrograms},
    {"SWEnvRunningTasks", RunningTasks},
    {"internetexplorer", WebSettings},
};

// Wide cells are not padded past this, so one long value does not push a table off the page.
constexpr std::size_t kMaxColumnWidth = 48;

// The time is written as "YYYY-MM-DD HH:MM:SS UTC", which is 23 characters and fits the 32-byte
// buffer; gmtime_r fills a local struct instead of shared static storage.
std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Appends one section as a bracketed title, the note if there is one, then a header, a dashed rule
// and the rows, all with CRLF line ends. Widths come from the widest cell per column, capped at
// kMaxColumnWidth; e.g. columns {"Name","Path"} and row {"sda","/dev/sda"} give widths 4 and 8, so
// the row prints as "sda   /dev/sda".
void RenderSection(const Section& section, std::string& out) {
    out += "[" + section.title + "]\r\n\r\n";
    if (!section.note.empty()) {
        out += section.note + "\r\n\r\n";
    }
    // A section with a note but no rows prints only the note; "(none)" appears only when both are
    // empty.
    if (section.rows.empty()) {
        if (section.note.empty()) {
            out += "(none)\r\n\r\n";
        }
        return;
    }
    std::vector<std::size_t> widths(section.columns.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::min(kMaxColumnWidth, std::max(widths[i], row[i].size()));
        }
    };
    measure(section.columns);
    for (const auto& row : section.rows) {
        measure(row);
    }
    const auto line = [&widths, &out](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += row[i];
            // The last cell is never padded, and cells past the header's column count or already
            // at their width are written as they are. A cell over the cap pushes the rest of its
            // line to the right.
            if (i + 1 < row.size() && i < widths.size() && row[i].size() < widths[i]) {
                text.append(widths[i] - row[i].size(), ' ');
            }
            if (i + 1 < row.size()) {
                text += "  ";
            }
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out += text + "\r\n";
    };
    line(section.columns);
    std::vector<std::string> rule;
    for (std::size_t width : widths) {
        rule.emplace_back(width, '-');
    }
    line(rule);
    for (const auto& row : section.rows) {
        line(row);
    }
    out += "\r\n";
}

}  // namespace

// Case-insensitive linear search of kCategories. An unknown name still yields a section titled
// with the name as given, and its note makes RenderSection print that note instead of "(none)".
Section ReadCategory(const std::string& category, const Sources& sources) {
    for (const Category& known : kCategories) {
        if (strcasecmp(known.name, category.c_str()) == 0) {
            return known.read(sources);
        }
    }
    Section unknown;
    unknown.title = category;
    unknown.note = "This category is not known to the report tool.";
    return unknown;
}

// Splits on '+'. The loop runs while start <= size, so the text after the last '+' is taken even
// when it is empty. Empty names from "", "a++b" or a trailing '+' are dropped. "all" in any case
// expands in place, so "all+ComponentsPorts" lists ComponentsPorts twice.
std::vector<std::string> SplitCategories(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find('+', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string name = list.substr(start, end - start);
        if (strcasecmp(name.c_str(), "all") == 0) {
            for (const Category& known : kCategories) {
                names.emplace_back(known.name);
            }
        } else if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// terminated even if it is cut.
std::string RenderReport(const std::vector<Section>& sections) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string out = "System Information report written at: " + UtcNow() + "\r\n" +
                      "System Name: " + host + "\r\n\r\n";
    for (const Section& section : sections) {
        RenderSection(section, out);
    }
    return out;
}

// Binary mode keeps the bytes as they are, including NULs. A file that cannot be opened and an
// empty file both give an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FirstLine(const std::string& path) {
    std::string text = ReadText(path);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.erase(end);
    }
    return text;
}

// readlink does not terminate its output, so the string is built from the returned length, at most
// 4095 bytes. An error gives empty text. E.g. a target of "../../drivers/e1000e" gives "e1000e".
std::string LinkName(const std::string& path) {
    char target[4096];
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len <= 0) {
        return {};
    }
    const std::string text(target, static_cast<std::size_t>(len));
    const auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Names are sorted by text, not by number. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Divides by 1024 until the value is under 1024 or the unit reaches PiB, the last one. E.g. 1536
// gives "1.5 KiB", and 1023 gives "1023 bytes", printed exactly from the integer.
std::string ByteSize(unsigned long long bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

}  // namespace sysinfo
