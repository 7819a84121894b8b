// The sections of the system report: one per category, each read from the machine's own
// sources, and how a report is put together as text.
#pragma once

#include <string>
#include <vector>

namespace sysinfo {

// One category of the report: a table, and a note that says what could not be read and why.
struct Section {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string note;
};

// Where the hardware sections read devices: "/sys", or a copied tree.
struct Sources {
    std::string sysfs = "/sys";
    std::string proc = "/proc";
};

// The section of a category name as the report tool's callers spell them (any letter case);
// an unknown name gives a section that says so.
Section ReadCategory(const std::string& category, const Sources& sources);

// The category names of a list joined with "+"; empty names are skipped, and "all" stands for
// every category.
std::vector<std::string> SplitCategories(const std::string& list);

// The whole report: a heading, then every section as an aligned table.
std::string RenderReport(const std::vector<Section>& sections);

// Hardware categories.
Section SystemSummary(const Sources& sources);
Section Ports(const Sources& sources);
Section UsbDevices(const Sources& sources);
Section Printing(const Sources& sources);
Section Storage(const Sources& sources);
Section ProblemDevices(const Sources& sources);
Section IoResources(const Sources& sources);
Section MemoryResources(const Sources& sources);

// Software categories.
Section EnvironmentVariables(const Sources& sources);
Section Services(const Sources& sources);
Section StartupPrograms(const Sources& sources);
Section RunningTasks(const Sources& sources);
Section WebSettings(const Sources& sources);

// Helpers shared by the sections.
std::string ReadText(const std::string& path);                 // whole file; empty when unreadable
std::string FirstLine(const std::string& path);                // without its line end
std::string LinkName(const std::string& path);                 // last component of a link's target
std::vector<std::string> ListFolder(const std::string& path);  // sorted, without . and ..
std::string ByteSize(unsigned long long bytes);                // "1.5 GiB"

}  // namespace sysinfo
