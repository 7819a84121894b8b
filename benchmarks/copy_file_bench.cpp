// Times one file copy through the copy action (Execute, then commit), for comparison with cp.
#include <chrono>
#include <cstdio>
#include <string>

#include "actions/action_factory.h"
#include "actions/action_set.h"
#include "engine/installer.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "ui/console_ui.h"
#include "xml/kel_xml_message.h"

// With "--help" alone (argc is 2) the usage goes to standard output with status 0; any other wrong
// use, including "--help" followed by one more argument, sends it to standard error with status 2.
int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) == "--help") {
        std::fputs(
            "Usage: copy_file_bench SOURCE DEST\n"
            "Copies SOURCE to DEST (host paths) with the copy action and prints the\n"
            "seconds it took. The system root is $MARNOCK_SYSROOT.\n",
            argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr, "copy_file_bench: %s\n", error.c_str());
        return 1;
    }
    // The engine's own command line asks for a silent run logging to /dev/null, so no installation
    // log lands in the temporary folder.
    CInstaller engine(
        ProcessIdentity{"bench /silent /log:/dev/null", platform::GetModuleFileName()});
    ConsoleUi ui;
    engine.SetUi(&ui);
    ActionSet set;
    // A list of one copyfile action built from the two host paths; once LoadActionList has filled
    // the set, front() is that copy.
    const KelXmlMessage list("<Install><Action type=\"copyfile\"><SourcePath>" +
                             std::string(argv[1]) + "</SourcePath><DestPath>" + argv[2] +
                             "</DestPath></Action></Install>");
    if (!LoadActionList(set, list, engine)) {
        std::fputs("copy_file_bench: the copy action did not load\n", stderr);
        return 1;
    }
    // The clock runs from Execute to just after set.Clear(), so the commit is counted but loading
    // the action list and building the engine are not.
    const auto start = std::chrono::steady_clock::now();
    const bool copied = set.actions.front()->Execute(engine);
    set.Clear();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The front end is unhooked before either exit, so the engine holds no pointer to ui once main
    // returns.
    engine.SetUi(nullptr);
    if (!copied) {
        std::fputs("copy_file_bench: the copy failed\n", stderr);
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
