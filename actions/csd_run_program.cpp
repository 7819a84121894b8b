// Running a program from the configuration's command line.
#include "actions/csd_run_program.h"

#include <atomic>

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/processes/process.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Atomic so the test setter and Execute can touch it from different threads. It starts at the
// five-minute default.
std::atomic<std::uint32_t> waitTimeoutMs{CsdRunProgram::kWaitTimeoutMs};

}  // namespace

void CsdRunProgram::SetWaitTimeoutForTests(std::uint32_t timeoutMs) {
    waitTimeoutMs = timeoutMs;
}

bool CsdRunProgram::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    commandLine = element.GetValue("CommandLine", true);
    if (commandLine.empty()) {
        engine.Log("RunProgram: CommandLine empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    progressText = FormatMessageId(513, {commandLine});
    // Only a NoWait of exactly 1 starts the program without waiting.
    noWait = element.GetIntValue("NoWait") == 1;
    set.actions.emplace_back(this);
    return true;
}

bool CsdRunProgram::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    // Expanded at Execute time, not at Load, so it uses the variables as they stand now.
    const std::string expanded = engine.Expand(commandLine);
    // A program started cannot be taken back: none is started with a command line cut short.
    if (engine.ExpansionFailed()) {
        return false;
    }
    platform::ProcessInformation process;
    if (!platform::CreateProcess({}, expanded, true, platform::kCreateNewProcessGroup, {},
                                 platform::StartupInfo{}, process)) {
        const std::string reason = platform::SystemErrorText();
        engine.ShowMessage(FormatMessageId(380, {expanded, reason}), kMbIconWarning);
        // A program that cannot start is only warned about. Execute still returns true and no undo
        // record is kept.
        return true;
    }
    if (noWait) {
        // Only a program left running keeps its process id for Rollback. A program that was waited
        // for has ended or been terminated.
        processId = process.processId;
        Remember(engine, UndoProcessStarted{processId, expanded});
    } else if (process.process.Wait(waitTimeoutMs.load()) == platform::kWaitTimeout) {
        // The warning shows the command line as configured, not expanded.
        engine.ShowMessage(FormatMessageId(381, {commandLine}), kMbIconWarning);
        process.process.Terminate(258);
    }
    process.process.Close();
    return true;
}

void CsdRunProgram::Rollback(IActionHost& /*engine*/) {
    // No lock and no skip test: a program left running is ended whatever else happens.
    if (processId == 0) {
        return;
    }
    platform::ProcessHandle running;
    // When the process cannot be opened, processId is kept, so a later Rollback tries again.
    if (platform::OpenProcess(processId, running)) {
        running.Terminate(0);
        running.Close();
        processId = 0;
    }
}
