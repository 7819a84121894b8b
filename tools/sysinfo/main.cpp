// marnock-sysinfo: the system report tool. Writes a plain-text report of the categories asked
// for, holding the report file exclusively until it is complete.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "tools/sysinfo/report_sections.h"

namespace {

constexpr const char* kUsage =
    R"(Usage: marnock-sysinfo /report PATH /categories LIST [--sysfs DIR] [--proc DIR]
       marnock-sysinfo --help

Writes a system report to PATH (a Windows path of the system root or a host path), as the
Windows system information tool does, and holds the file open without sharing until the report
is complete, so that a reader that opens it exclusively waits for the whole report.

LIST is category names joined with "+" (empty names are skipped; "all" is every category):
  SystemSummary             OS release, kernel, host, processor, memory, up time, and the
                            Windows version of the system root
  ComponentsPorts           serial devices with their drivers, and the system root's COM ports
  ComponentsUSB             USB devices: vendor, product, serial number, bound drivers and the
                            serial ports they provide
  ComponentsPrinting        CUPS print queues, when CUPS is installed
  ComponentsStorage         mounted file systems with their size and free space
  ComponentsProblemDevices  USB interfaces without a driver, COM ports whose device is missing
  ResourcesIO               I/O port ranges
  ResourcesMemory           memory ranges
  SWEnvEnvVars              environment variables (values that look secret are hidden)
  SWEnvServices             the system root's services and their state
  SWEnvStartupPrograms      Run keys, the common Startup folder, automatic services, autostart
  SWEnvRunningTasks         running processes
  internetexplorer          proxy settings and the setup program's deployment settings
A category that cannot be read says why in its section; it never fails the report.

The path after /report runs up to /categories, so a path with single blanks needs no quotes.
--sysfs and --proc read devices from a copied tree instead of /sys and /proc.
Exit status: 0 when the report was written, 1 when the file cannot be written, 2 for bad usage.
)";

// Matches "/name" or "-name" with any letter case, such as "/Report" or "-CATEGORIES". "--sysfs"
// does not match "sysfs", because "-sysfs" is what gets compared.
bool IsSwitch(const std::string& arg, const char* name) {
    return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') &&
           strcasecmp(arg.c_str() + 1, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string reportPath;
    std::string categories;
    sysinfo::Sources sources;
    bool haveReport = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Help is answered as soon as it is met, even after other arguments.
        if (args[i] == "--help" || args[i] == "-h" || args[i] == "/?") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[i] == "--version") {
            // MARNOCK_VERSION is pasted into the literal, so the build must define it as a string
            // literal.
            std::fputs("marnock-sysinfo " MARNOCK_VERSION "\n", stdout);
            return 0;
        }
        if (IsSwitch(args[i], "report")) {
            haveReport = true;
            // Callers put the path in without quotes: it runs up to the next switch.
            while (i + 1 < args.size() && !IsSwitch(args[i + 1], "categories")) {
                reportPath += (reportPath.empty() ? "" : " ") + args[++i];
            }
        } else if (IsSwitch(args[i], "categories") && i + 1 < args.size()) {
            categories = args[++i];
        } else if (args[i] == "--sysfs" && i + 1 < args.size()) {
            sources.sysfs = args[++i];
        } else if (args[i] == "--proc" && i + 1 < args.size()) {
            sources.proc = args[++i];
        } else {
            std::fprintf(stderr, "marnock-sysinfo: unknown argument \"%s\"\n", args[i].c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // This also catches /report as the last argument, which sets haveReport but leaves the path
    // empty.
    if (!haveReport || reportPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The file is made and locked under a name of its own, then moved into place while held:
    // a reader that sees the report's name appear finds it locked already, never an empty
    // file in the moment between its creation and its lock.
    const std::string partial = reportPath + ".partial-" + std::to_string(getpid());
    platform::File report;
    // Delete sharing is the only sharing granted, so the held file can still be moved into place
    // while other opens are refused.
    if (!report.Open(partial, platform::kAccessWrite, platform::Creation::kCreateAlways,
                     platform::kShareDelete) ||
        !platform::MoveFileEx(partial, reportPath, platform::kMoveReplaceExisting)) {
        std::fprintf(stderr, "marnock-sysinfo: cannot create \"%s\": %s\n", reportPath.c_str(),
                     platform::SystemErrorText().c_str());
        // If the move failed, the file still sits under the partial name, so it is closed and
        // removed before exiting with status 1.
        report.Close();
        platform::DeleteFile(partial);
        return 1;
    }
    std::vector<sysinfo::Section> sections;
    // Categories are collected only after the file is locked, so a waiting reader is held through
    // the whole collection. Each section carries its own note when its category cannot be read.
    for (const std::string& category : sysinfo::SplitCategories(categories)) {
        sections.push_back(sysinfo::ReadCategory(category, sources));
    }
    // The whole report is rendered first and written in one call.
    if (!report.Write(sysinfo::RenderReport(sections))) {
        std::fprintf(stderr, "marnock-sysinfo: cannot write \"%s\": %s\n", reportPath.c_str(),
                     platform::SystemErrorText().c_str());
        return 1;
    }
    // Closing releases the exclusive hold, so a reader waiting on it now opens the complete
    // report.
    report.Close();
    return 0;
}
