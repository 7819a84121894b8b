// Hardware categories of the system report: summary, ports, USB devices, printers, storage,
// problem devices, and I/O and memory resources, read from /proc, /sys and the system root.
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "platform/base/sysroot.h"
#include "platform/registry/computer.h"
#include "platform/registry/registry.h"
#include "platform/serial/com_ports.h"
#include "tools/sysinfo/report_sections.h"

namespace sysinfo {
namespace {

// All-blank text gives an empty string. Only spaces, tabs, CR and LF count as blanks.
std::string Trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of "name: value" lines (/proc/cpuinfo, /proc/meminfo) for a name.
std::string FieldOf(const std::string& text, const std::string& name) {
    // The first line whose trimmed key equals name wins. A tab before the colon, as in "model
    // name\t: X", therefore still matches "model name".
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && Trim(line.substr(0, colon)) == name) {
            return Trim(line.substr(colon + 1));
        }
    }
    return {};
}

// A size of /proc/meminfo ("16310492 kB").
std::string MemoryField(const std::string& meminfo, const std::string& name) {
    const std::string value = FieldOf(meminfo, name);
    // Only digits, blanks, k and B may appear. std::stoull stops at the blank, and the kB count is
    // scaled by 1024: 16310492 kB gives 16701943808 bytes before ByteSize formats it.
    if (value.empty() || value.find_first_not_of("0123456789 kB") != std::string::npos) {
        return "unknown";
    }
    return ByteSize(std::stoull(value) * 1024ULL);
}

std::string OsReleaseName() {
    // These paths are fixed rather than taken from sources. The second file is read only when the
    // first is unreadable or has no PRETTY_NAME line.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::istringstream lines(ReadText(path));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                std::string value = line.substr(12);
                // Only a value quoted at both ends loses its quotes. Anything inside is kept as
                // written.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                return value;
            }
        }
    }
    return "unknown (no os-release file)";
}

std::string UptimeText(const Sources& sources) {
    const std::string text = ReadText(sources.proc + "/uptime");
    if (text.empty()) {
        return "unknown";
    }
    // The first number in /proc/uptime is seconds with a fraction, which the cast drops. Example:
    // 93784.5 gives 1 day (86400), 2 hours (7200) and 3 minutes (184 seconds left).
    const auto seconds = static_cast<unsigned long long>(std::stod(text));
    char out[64];
    std::snprintf(out, sizeof out, "%llu days, %llu hours, %llu minutes", seconds / 86400,
                  seconds % 86400 / 3600, seconds % 3600 / 60);
    return out;
}

std::string WindowsVersionText() {
    const platform::OsVersion version = platform::GetOsVersion();
    std::string product;
    platform::RegKey key;
    // ProductName is read only when Open returns 0. Otherwise the text is just major.minor.build.
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key) == 0) {
        key.QueryString("ProductName", product);
    }
    return (product.empty() ? std::string() : product + " ") + std::to_string(version.major) + "." +
           std::to_string(version.minor) + "." + std::to_string(version.build);
}

// One device folder under bus/usb/devices, with each interface's driver and the tty names found
// under its interfaces. ReadUsbDevices fills it, and both the USB and Problem Devices sections
// read it.
struct UsbDevice {
    std::string name;  // "1-1.2"
    std::string path;
    bool hub = false;
    std::vector<std::pair<std::string, std::string>> interfaces;  // name, driver ("" for none)
    std::vector<std::string> ttys;
};

std::vector<UsbDevice> ReadUsbDevices(const Sources& sources, bool* readable) {
    const std::string base = sources.sysfs + "/bus/usb/devices";
    std::vector<UsbDevice> devices;
    *readable = access(base.c_str(), R_OK) == 0;
    for (const std::string& name : ListFolder(base)) {
        if (name.find(':') != std::string::npos) {
            continue;  // an interface, listed under its device
        }
        UsbDevice device;
        device.name = name;
        device.path = base + "/" + name;
        // A device entry with an empty or unreadable idVendor is left out, since its other columns
        // come from the same folder.
        if (FirstLine(device.path + "/idVendor").empty()) {
            continue;
        }
        // Device class 09 is the USB hub class.
        device.hub = FirstLine(device.path + "/bDeviceClass") == "09";
        for (const std::string& child : ListFolder(device.path)) {
            // Only children named with the device's name and a colon are its interfaces. Other
            // children, such as attribute files, are skipped.
            if (child.rfind(name + ":", 0) != 0) {
                continue;
            }
            const std::string interface = device.path + "/" + child;
            device.interfaces.emplace_back(child, LinkName(interface + "/driver"));
            // A serial port appears either as a tty-named entry directly in the interface folder
            // or inside its "tty" subfolder. Both places are gathered, and the bare "tty" folder
            // name is not counted as a port.
            for (const std::string& inner : ListFolder(interface)) {
                if (inner.rfind("tty", 0) == 0 && inner != "tty") {
                    device.ttys.push_back(inner);
                }
            }
            for (const std::string& inner : ListFolder(interface + "/tty")) {
                device.ttys.push_back(inner);
            }
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Each "range : device" line of ioports or iomem becomes a row. The range keeps its leading
// blanks, which show which range nests inside which.
Section ResourceTable(const std::string& title, const std::string& path) {
    Section section;
    section.title = title;
    section.columns = {"Range", "Device"};
    const std::string text = ReadText(path);
    if (text.empty()) {
        section.note = "Cannot read " + path + ".";
        return section;
    }
    std::istringstream lines(text);
    std::string line;
    bool allZero = true;
    while (std::getline(lines, line)) {
        const auto colon = line.find(" : ");
        if (colon == std::string::npos) {
            continue;
        }
        const std::string range = line.substr(0, colon);
        const auto indent = range.find_first_not_of(' ');
        const std::string trimmed = Trim(range);
        // A range made only of 0 and - counts as hidden. A single real address in any row clears
        // allZero.
        if (trimmed.find_first_not_of("0-") != std::string::npos) {
            allZero = false;
        }
        section.rows.push_back({std::string(indent, ' ') + trimmed, line.substr(colon + 3)});
    }
    // With no parsed rows the note is not added, so a readable file without any " : " line gets
    // neither note.
    if (allZero && !section.rows.empty()) {
        section.note = "The kernel shows the addresses as zeros: only root may read them.";
    }
    return section;
}

}  // namespace

Section SystemSummary(const Sources& sources) {
    Section section;
    section.title = "System Summary";
    section.columns = {"Item", "Value"};
    utsname names{};
    // uname's result is unchecked. names is zero-initialized, so on failure its fields read as
    // empty strings.
    uname(&names);
    const std::string cpuinfo = ReadText(sources.proc + "/cpuinfo");
    const std::string meminfo = ReadText(sources.proc + "/meminfo");
    std::string processor = FieldOf(cpuinfo, "model name");
    // The processor count comes from the running system through sysconf, not from sources.proc
    // like the model name.
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    processor = (processor.empty() ? std::string("unknown") : processor) + ", " +
                std::to_string(processors) + " logical processor(s)";
    section.rows = {
        {"OS Name", OsReleaseName()},
        {"Kernel", std::string(names.sysname) + " " + names.release + " " + names.version},
        {"System Type", names.machine},
        {"System Name", names.nodename},
        {"Computer Name (DNS)", platform::GetComputerNameDnsFullyQualified()},
        {"Processor", processor},
        {"Total Physical Memory", MemoryField(meminfo, "MemTotal")},
        {"Available Physical Memory", MemoryField(meminfo, "MemAvailable")},
        {"Total Swap", MemoryField(meminfo, "SwapTotal")},
        {"Up Time", UptimeText(sources)},
        {"Windows Version (system root)", WindowsVersionText()},
        {"System Root", platform::SysrootDir()},
    };
    return section;
}

Section Ports(const Sources& sources) {
    Section section;
    section.title = "Ports";
    section.columns = {"Port", "Device", "Driver", "Note"};
    const std::string base = sources.sysfs + "/class/tty";
    int placeholders = 0;
    for (const std::string& name : ListFolder(base)) {
        const std::string device = base + "/" + name + "/device";
        if (access(device.c_str(), F_OK) != 0) {
            continue;  // virtual terminals and pseudo-terminals have no device
        }
        // The 8250 driver makes ports for every possible UART; type 0 means none answered.
        const std::string type = FirstLine(base + "/" + name + "/type");
        // Only ttyS ports are tested for type 0. Other tty devices are listed whatever their type
        // file holds.
        if (name.rfind("ttyS", 0) == 0 && type == "0") {
            ++placeholders;
            continue;
        }
        section.rows.push_back({name, "/dev/" + name, LinkName(device + "/driver"), ""});
    }
    // COM ports come from platform::ListComPorts, not from sysfs, so they are listed even when
    // --sysfs points at a copy.
    for (const platform::ComPortLink& link : platform::ListComPorts()) {
        section.rows.push_back(
            {"COM" + std::to_string(link.port), link.device, "",
             link.present ? "system root port" : "system root port, device missing"});
    }
    if (placeholders > 0) {
        section.note =
            std::to_string(placeholders) +
            " serial port(s) of the 8250 driver without a UART behind them are left out.";
    }
    // This check comes after the placeholder note, so an unreadable folder's note replaces it.
    if (access(base.c_str(), R_OK) != 0) {
        section.note = "Cannot read " + base + ": the serial devices are unknown.";
    }
    return section;
}

Section UsbDevices(const Sources& sources) {
    Section section;
    section.title = "USB";
    section.columns = {"Device", "Vendor:Product", "Manufacturer", "Product",
                       "Serial", "Driver",         "Serial port"};
    bool readable = false;
    for (const UsbDevice& device : ReadUsbDevices(sources, &readable)) {
        std::vector<std::string> drivers;
        // There is one driver per interface, in interface order. "(none)" marks the same unbound
        // interfaces that Problem Devices reports.
        for (const auto& [name, driver] : device.interfaces) {
            drivers.push_back(driver.empty() ? "(none)" : driver);
        }
        section.rows.push_back(
            {device.name,
             FirstLine(device.path + "/idVendor") + ":" + FirstLine(device.path + "/idProduct"),
             FirstLine(device.path + "/manufacturer"),
             FirstLine(device.path + "/product") + (device.hub ? " (hub)" : ""),
             FirstLine(device.path + "/serial"), Joined(drivers), Joined(device.ttys)});
    }
    if (!readable) {
        section.note =
            "Cannot read " + sources.sysfs + "/bus/usb/devices: this machine shows no USB bus.";
    }
    return section;
}

Section Printing(const Sources&) {
    Section section;
    section.title = "Printing";
    section.columns = {"Printer", "State"};
    if (access("/usr/bin/lpstat", X_OK) != 0) {
        section.note = "CUPS is not installed (no /usr/bin/lpstat): there are no print queues.";
        return section;
    }
    // The unique_ptr calls pclose on every return, waiting for lpstat. LC_ALL=C keeps the "printer
    // " wording the parse below depends on, and 2>&1 brings lpstat's errors into messages.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("LC_ALL=C /usr/bin/lpstat -p 2>&1", "r"),
                                               pclose);
    if (!pipe) {
        section.note = "lpstat could not be started.";
        return section;
    }
    char buffer[1024];
    std::string messages;
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        const std::string line = Trim(buffer);
        // For "printer NAME rest", the first word after the prefix is the queue and the rest of
        // the line its state. Any other non-blank line is gathered into the note.
        if (line.rfind("printer ", 0) == 0) {
            const std::string rest = line.substr(8);
            const auto space = rest.find(' ');
            section.rows.push_back(
                {rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1)});
        } else if (!line.empty()) {
            messages += (messages.empty() ? "" : " ") + line;
        }
    }
    if (!messages.empty()) {
        section.note = "lpstat: " + messages;
    }
    return section;
}

Section Storage(const Sources& sources) {
    Section section;
    section.title = "Storage";
    section.columns = {"Mount point", "Device", "Type", "Size", "Free"};
    // The mount list is read under sources.proc, but statvfs below queries each mount point on the
    // running system.
    std::istringstream lines(ReadText(sources.proc + "/self/mounts"));
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        fields >> device >> mountPoint >> type;
        struct statvfs st {};
        // seen keeps only the first line for a mount point mounted more than once. Mounts that
        // statvfs cannot query, or that report zero blocks, are skipped.
        if (mountPoint.empty() || !seen.insert(mountPoint).second ||
            statvfs(mountPoint.c_str(), &st) != 0 || st.f_blocks == 0) {
            continue;  // pseudo file systems hold no data
        }
        section.rows.push_back(
            {mountPoint, device, type,
             ByteSize(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize),
             ByteSize(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize)});
    }
    // An unreadable file and a list where every mount was skipped both leave no rows and get the
    // same note.
    if (section.rows.empty()) {
        section.note =
            "Cannot read the mounted file systems from " + sources.proc + "/self/mounts.";
    }
    return section;
}

Section ProblemDevices(const Sources& sources) {
    Section section;
    section.title = "Problem Devices";
    section.columns = {"Device", "Problem"};
    bool readable = false;
    for (const UsbDevice& device : ReadUsbDevices(sources, &readable)) {
        for (const auto& [name, driver] : device.interfaces) {
            // An empty driver means LinkName found no driver link for the interface.
            if (driver.empty()) {
                section.rows.push_back({name + " " + FirstLine(device.path + "/idVendor") + ":" +
                                            FirstLine(device.path + "/idProduct") + " " +
                                            FirstLine(device.path + "/product"),
                                        "USB interface without a driver"});
            }
        }
    }
    for (const platform::ComPortLink& link : platform::ListComPorts()) {
        if (!link.present) {
            section.rows.push_back({"COM" + std::to_string(link.port),
                                    "the port's device " + link.device + " is missing"});
        }
    }
    if (!readable) {
        section.note =
            "USB devices cannot be checked: " + sources.sysfs + "/bus/usb/devices cannot be read.";
    }
    return section;
}

// These two share ResourceTable and differ only in title and file.
Section IoResources(const Sources& sources) {
    return ResourceTable("I/O", sources.proc + "/ioports");
}

Section MemoryResources(const Sources& sources) {
    return ResourceTable("Memory", sources.proc + "/iomem");
}

}  // namespace sysinfo
