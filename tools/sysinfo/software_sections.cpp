// Software categories of the system report: environment, the system root's services, start-up
// programs, running tasks and web settings.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "platform/shell/shell_folders.h"
#include "tools/sysinfo/report_sections.h"

// The process environment, as a null-terminated array of "NAME=value" strings, is read directly by
// EnvironmentVariables.
extern char** environ;

namespace sysinfo {
namespace {

// Command lines longer than this are cut to this many bytes and "..." is added, 163 characters in
// all.
constexpr std::size_t kMaxCommandLine = 160;

// Names of variables whose values are secrets: the report leaves the machine.
bool IsSecretName(const std::string& name) {
    // The name is uppercased so that the substring test matches any letter case; e.g.
    // "db_password" and "Api_Key" both count as secret.
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN", "KEY", "CREDENTIAL"}) {
        if (upper.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A URL with its user name and password left out ("http://user:pw@proxy" -> "http://***@proxy").
std::string WithoutCredentials(const std::string& url) {
    const auto scheme = url.find("://");
    const auto at = url.find('@');
    if (at == std::string::npos) {
        return url;
    }
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    if (at < start) {
        return url;
    }
    return url.substr(0, start) + "***" + url.substr(at);
}

// Maps the platform's service state constants to report words; any other value prints "Unknown".
std::string StateText(std::uint32_t state) {
    switch (state) {
        case platform::kServiceStopped:
            return "Stopped";
        case platform::kServiceStartPending:
            return "Start Pending";
        case platform::kServiceStopPending:
            return "Stop Pending";
        case platform::kServiceRunning:
            return "Running";
        default:
            return "Unknown";
    }
}

std::string StartTypeText(std::uint32_t startType) {
    switch (startType) {
        case platform::kServiceBootStart:
            return "Boot";
        case platform::kServiceSystemStart:
            return "System";
        case platform::kServiceAutoStart:
            return "Auto";
        case platform::kServiceDemandStart:
            return "Manual";
        case platform::kServiceDisabled:
            return "Disabled";
        default:
            return "Unknown";
    }
}

// Every value of a registry key as text.
void AddRegistryValues(const std::string& keyPath, const std::string& where, Section& section) {
    // A key that cannot be opened adds no rows and no note, so each caller decides what an empty
    // result means.
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, keyPath, key) != 0) {
        return;
    }
    std::string name;
    // Enumeration stops at the first index for which EnumValue does not return 0. Each value is
    // read as a string first and, only if that fails, as a DWORD shown in decimal. Rows hold the
    // name, the text and the caller's label, matching the three-column sections that call this.
    for (std::uint32_t i = 0; key.EnumValue(i, name) == 0; ++i) {
        std::string text;
        std::uint32_t number = 0;
        if (key.QueryString(name, text) != 0 && key.QueryDword(name, number) == 0) {
            text = std::to_string(number);
        }
        section.rows.push_back({name, text, where});
    }
}

}  // namespace

Section EnvironmentVariables(const Sources&) {
    Section section;
    section.title = "Environment Variables";
    section.columns = {"Variable", "Value"};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        const std::string name = text.substr(0, equals);
        // An entry without '=' becomes a name with an empty value.
        std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
        // The secret test runs first, so "PROXY_PASSWORD" is hidden instead of having credentials
        // stripped. The proxy test matches only an all-lowercase or all-uppercase "proxy".
        if (IsSecretName(name)) {
            value = "(hidden)";
        } else if (name.find("proxy") != std::string::npos ||
                   name.find("PROXY") != std::string::npos) {
            value = WithoutCredentials(value);
        }
        section.rows.push_back({name, value});
    }
    std::sort(section.rows.begin(), section.rows.end());
    section.note = "Values of variables whose names suggest secrets are hidden.";
    return section;
}

Section Services(const Sources&) {
    Section section;
    section.title = "Services";
    section.columns = {"Name", "State", "Start Mode", "Process", "Display Name", "Path"};
    platform::ServiceManager manager;
    std::vector<std::string> names;
    // If the manager cannot be opened or enumerated, the section holds only this note, which
    // RenderSection prints in place of a table.
    if (!manager.Open() || !manager.EnumServices(names)) {
        section.note = "The system root's service control manager cannot be read.";
        return section;
    }
    for (const std::string& name : names) {
        platform::ServiceHandle service;
        platform::ServiceStatus status;
        platform::ServiceConfig config;
        // A service that cannot be opened or queried is still listed, with "Unknown" state and
        // blank details, so every enumerated name appears.
        if (!manager.OpenService(name, service) || !service.QueryStatus(status) ||
            !service.QueryConfig(config)) {
            section.rows.push_back({name, "Unknown", "", "", "", ""});
            continue;
        }
        section.rows.push_back({name, StateText(status.currentState),
                                StartTypeText(config.startType),
                                status.processId != 0 ? std::to_string(status.processId) : "",
                                config.displayName, config.binaryPathName});
    }
    return section;
}

Section StartupPrograms(const Sources&) {
    Section section;
    section.title = "Startup Programs";
    section.columns = {"Program", "Command", "Location"};
    // Rows are gathered in a fixed order: HKLM Run, HKLM RunOnce, the common startup folder,
    // automatic services, desktop autostart and systemd multi-user wants. Nothing is sorted or
    // de-duplicated across sources, and a source that cannot be read adds nothing.
    AddRegistryValues("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "HKLM Run", section);
    AddRegistryValues("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "HKLM RunOnce",
                      section);
    const std::string startup = platform::GetSpecialFolderPath(platform::kFolderCommonStartup);
    platform::FindData data;
    if (!startup.empty()) {
        auto find = platform::FindHandle::First(startup + "\\*", data);
        // First returns null when nothing is found. Otherwise data already holds the first entry,
        // which is added before Next refills data, until Next returns false.
        for (bool more = find != nullptr; more; more = find->Next(data)) {
            section.rows.push_back({data.name, startup + "\\" + data.name, "Common Startup"});
        }
    }
    platform::ServiceManager manager;
    std::vector<std::string> names;
    if (manager.Open() && manager.EnumServices(names)) {
        for (const std::string& name : names) {
            platform::ServiceHandle service;
            platform::ServiceConfig config;
            if (manager.OpenService(name, service) && service.QueryConfig(config) &&
                config.startType == platform::kServiceAutoStart) {
                section.rows.push_back({name, config.binaryPathName, "Automatic service"});
            }
        }
    }
    for (const std::string& entry : ListFolder("/etc/xdg/autostart")) {
        section.rows.push_back({entry, "/etc/xdg/autostart/" + entry, "Desktop autostart"});
    }
    for (const std::string& entry : ListFolder("/etc/systemd/system/multi-user.target.wants")) {
        // Only the unit name is listed; the Command cell stays empty for these.
        section.rows.push_back({entry, "", "systemd (multi-user.target)"});
    }
    return section;
}

Section RunningTasks(const Sources& sources) {
    Section section;
    section.title = "Running Tasks";
    section.columns = {"Process", "Name", "Memory", "Command line"};
    std::vector<std::pair<long, std::vector<std::string>>> tasks;
    // Only all-digit entries of the proc folder are processes; entries such as "self" or "meminfo"
    // are skipped.
    for (const std::string& entry : ListFolder(sources.proc)) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string folder = sources.proc + "/" + entry;
        const std::string name = FirstLine(folder + "/comm");
        if (name.empty()) {
            continue;  // ended while the list was read
        }
        std::string commandLine = ReadText(folder + "/cmdline");
        // cmdline separates arguments with NULs. Turning them into spaces and trimming the
        // trailing ones gives a readable line, and an empty cmdline leaves the cell empty.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        while (!commandLine.empty() && commandLine.back() == ' ') {
            commandLine.pop_back();
        }
        if (commandLine.size() > kMaxCommandLine) {
            commandLine = commandLine.substr(0, kMaxCommandLine) + "...";
        }
        std::string memory;
        std::istringstream status(ReadText(folder + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            // VmRSS is given in kB, so the number after the tag is scaled by 1024 for ByteSize;
            // e.g. "VmRSS: 2048 kB" shows as "2.0 MiB". A process without this line gets an empty
            // Memory cell.
            if (line.rfind("VmRSS:", 0) == 0) {
                std::istringstream fields(line.substr(6));
                unsigned long long kib = 0;
                fields >> kib;
                memory = ByteSize(kib * 1024ULL);
            }
        }
        // The numeric PID is kept beside each row because ListFolder sorts by text, where "10"
        // comes before "9". Sorting the pairs puts 9 before 10.
        tasks.push_back({std::stol(entry), {entry, name, memory, commandLine}});
    }
    std::sort(tasks.begin(), tasks.end());
    for (auto& [pid, row] : tasks) {
        section.rows.push_back(std::move(row));
    }
    // An empty result is taken to mean that the proc folder could not be read, and the note names
    // the folder given in sources.
    if (section.rows.empty()) {
        section.note = "Cannot read the processes from " + sources.proc + ".";
    }
    return section;
}

Section WebSettings(const Sources&) {
    Section section;
    section.title = "Internet Settings";
    section.columns = {"Setting", "Value", "Source"};
    // Both spellings are looked up because getenv compares names by exact case; unset variables
    // add no row.
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        if (const char* value = std::getenv(name)) {
            section.rows.push_back({name, WithoutCredentials(value), "environment"});
        }
    }
    // Values of the deployment settings key come after the environment rows and are labelled with
    // their source. A key that cannot be opened adds none.
    AddRegistryValues("SOFTWARE\\Brenmoor\\Setup", "deployment settings", section);
    if (section.rows.empty()) {
        section.note =
            "No proxy is set and the deployment settings hold only their built-in defaults.";
    }
    return section;
}

}  // namespace sysinfo
