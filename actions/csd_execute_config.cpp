// The terminal-configuration action: the pinpad's serial number, found or entered, then the
// terminal's configuration downloaded and its Install and Remove lists loaded into the engine.
#include "actions/csd_execute_config.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "actions/action_set.h"
#include "actions/csd_copy_file.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "host/terminal_config_host.h"
#include "net/deployment_settings.h"
#include "net/http_connect.h"
#include "pinpad/pin_pad.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "service_manager/service_manager.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Set as the accessKey variable when a pinpad step starts without a serial number; the retry
// prompt in Download shows the accessKey value.
constexpr const char* kDefaultAccessKey = "7777777777777777";
// The time each search round waits for the pinpad to be located: 30 seconds.
constexpr std::uint32_t kLocateTimeoutMs = 30000;
constexpr unsigned kMbIconInformation = 0x40;
// A terminal's configuration file is at most 49,152 bytes; one byte more tells it is too large.
constexpr std::size_t kTerminalConfigLimit = 0xC000 + 1;

// Messages that end where the helpdesk's numbers follow.
std::string WithHelpdesk(const std::string& message) {
    // Reloads the deployment settings on each call and appends the helpdesk numbers directly after
    // the message text.
    return message + LoadDeploymentSettings().helpdeskNumbers;
}

}  // namespace

// Deletes downloadTarget, the temporary file that Load created for the download.
CsdGetConfig::~CsdGetConfig() {
    if (!downloadTarget.empty()) {
        platform::DeleteFile(downloadTarget);
    }
}

bool CsdExecuteConfig::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    // A missing SourceUri does not return at once. The companion copy is still loaded and handed
    // to the set, and only then does Load fail.
    bool failed = false;
    sourceUri = element.GetValue("SourceUri", true);
    if (sourceUri.empty()) {
        engine.Log("%s: SourceUri empty/missing.", "ExecuteConfig");
        engine.ReportFailure(1);
        failed = true;
    } else {
        int position = 0;
        for (;;) {
            const KelXmlMessage service = element.GetChild("StopService", position);
            // The list ends where no element is left; an empty one is only skipped.
            if (position < 0) {
                break;
            }
            if (service.Text().empty()) {
                continue;
            }
            stopServices.push_back({service.Text(), false});
        }
        // The temporary file is created only when there is a SourceUri to download.
        downloadTarget = CreateRecordedTempFile(engine);
    }
    destPath = element.GetValue("DestPath", true);
    // SearchPinPad is on unless its value is exactly "0", so a missing value means a search.
    // IgnorePinPad is off unless its value is exactly "1".
    searchPinpad = element.GetValue("SearchPinPad", true) != "0";
    ignorePinpad = element.GetValue("IgnorePinPad", true) == "1";
    progressText = LoadString(518);

    auto companion = std::make_unique<CsdCopyFile>();
    if (!companion->LoadFromDownload(element, set, engine, *this)) {
        return false;
    }
    // The companion has put itself into the set, which owns it from now on.
    companion.release();
    if (failed) {
        return false;
    }
    // Only a load that succeeded is added to the set's early actions.
    set.earlyActions.emplace_back(this);
    return true;
}

bool CsdExecuteConfig::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    // Any failure on this path (an empty path, a file that cannot be opened, a config that does
    // not load) falls through to the pinpad and download steps.
    if (engine.IsRemoving()) {
        // A removal uses the copy the installation left, when it can still be read.
        const std::string local = engine.Expand(destPath);
        platform::File file;
        if (!local.empty() && file.Open(local, platform::kAccessRead,
                                        platform::Creation::kOpenExisting, platform::kShareRead)) {
            engine.SetVariable("ProductConfig", local);
            engine.Log("ExecuteConfig: Attempting to use local product config \"%s\".",
                       local.c_str());
            const bool loaded = engine.TerminalConfig().LoadEftposConfig(file);
            file.Close();
            if (loaded) {
                return true;
            }
        }
    }
    // The terminal configuration's own setting can turn the search off, overriding SearchPinPad.
    if (engine.TerminalConfig().NoPinpadSearch()) {
        searchPinpad = false;
    }
    if (!ignorePinpad && !PinpadStep(engine)) {
        return false;
    }
    platform::File target;
    // Opened for reading as well as writing because the same handle is passed to LoadEftposConfig
    // after the download. CreateAlways empties any earlier content.
    if (!target.Open(downloadTarget, platform::kAccessRead | platform::kAccessWrite,
                     platform::Creation::kCreateAlways, platform::kShareRead,
                     platform::kAttrTemporary)) {
        engine.ShowMessage(FormatMessageId(354, {platform::SystemErrorText()}), kMbIconError);
        engine.ReportFailure(1);
        return false;
    }
    if (!Download(engine, target)) {
        return false;
    }
    // ProductConfig points at the downloaded file, and the action's result is whether the engine
    // could load it.
    engine.SetVariable("ProductConfig", downloadTarget);
    return engine.TerminalConfig().LoadEftposConfig(target);
}

bool CsdExecuteConfig::PinpadStep(IActionHost& engine) {
    // A result that still begins with '%' is taken as no serial number. "%serialNo%" goes on to
    // find one, while an empty result or a value such as 123456 returns at once.
    const std::string serial = engine.Expand("%serialNo%");
    if (serial.empty() || serial.front() != '%') {
        return true;
    }
    engine.SetVariable("accessKey", kDefaultAccessKey);
    if (searchPinpad) {
        engine.ShowMessageId(350, kMbIconInformation);
    }
    // Each running service is recorded as an UndoService before it is stopped, so Rollback can
    // start it again even if this method fails later. The stopped flag marks only the services
    // this run stopped.
    if (!stopServices.empty()) {
        engine.ShowWaitMessage(355);
        for (auto& entry : stopServices) {
            engine.Log("Stopping service: service='%s'", entry.name.c_str());
            CService& service = CServiceManager::Instance().GetService(entry.name);
            if (service.IsRunning()) {
                UndoService running;
                running.name = entry.name;
                running.registered = true;
                running.running = true;
                Remember(engine, running);
                entry.stopped = service.Stop();
            }
        }
        engine.CloseWaitMessage();
    }
    if (searchPinpad) {
        // A failed search returns without restarting the services; Rollback restarts them from the
        // UndoService records.
        if (!SearchPinpad(engine)) {
            return false;
        }
    } else {
        std::string serialNo;
        std::string comPort;
        UIInterface* ui = engine.TerminalConfig().Ui();
        // Having no UI, or a prompt that returns false, ends the step as failed; only an
        // unattended run is shown the explanation.
        if (ui == nullptr || !ui->PromptSerialNumber(serialNo, comPort)) {
            if (engine.IsSilent()) {
                // Nobody can type the number in an unattended run.
                engine.ShowMessage(
                    "Unattended setup cannot ask for the serial number of the EFTPOS pinpad. "
                    "Let setup search for the pinpad, or give the serial number as the "
                    "variable serialNo in the setup configuration.\n",
                    kMbIconError);
            }
            return false;
        }
        engine.SetVariable("serialNo", serialNo);
        engine.SetVariable("comPort", comPort);
        engine.ReportFailure(0);
    }
    if (!stopServices.empty()) {
        engine.ShowWaitMessage(355);
        // Services are started again in the reverse of the order they were stopped, and only those
        // whose Stop succeeded.
        for (auto it = stopServices.rbegin(); it != stopServices.rend(); ++it) {
            if (it->stopped) {
                CServiceManager::Instance().GetService(it->name).Start();
            }
        }
        engine.CloseWaitMessage();
    }
    return true;
}

// Starts the recorded services again, newest first, skipping any that no longer exist or are
// already running, such as those PinpadStep restarted itself.
void CsdExecuteConfig::Rollback(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    const auto stopped = RecalledAll<UndoService>();
    for (auto it = stopped.rbegin(); it != stopped.rend(); ++it) {
        CService& service = CServiceManager::Instance().GetService((*it)->name);
        if (service.Exists() && !service.IsRunning()) {
            service.Start();
        }
    }
}

// The requested port comes from the terminal configuration. atoi turns "3" into 3 and any
// non-numeric text into 0.
bool CsdExecuteConfig::SearchPinpad(IActionHost& engine) {
    auto pinpad = std::make_unique<CPinPad>(engine);
    const std::string port = engine.TerminalConfig().ComPortOption();
    if (!port.empty()) {
        pinpad->SetRequestedPort(std::atoi(port.c_str()));
    }
    // Each round waits up to kLocateTimeoutMs, then stops the pinpad and closes the wait message
    // before checking the result. A round repeats only while the user answers yes.
    for (;;) {
        engine.ShowWaitMessage(351);
        pinpad->Start();
        const bool located = pinpad->WaitUntilLocated(kLocateTimeoutMs);
        pinpad->Stop();
        engine.CloseWaitMessage();
        if (located) {
            const std::string serial = pinpad->SerialNumber();
            engine.Log("Pinpad successfully located. Serial number is %s.", serial.c_str());
            engine.SetVariable("serialNo", serial);
            engine.ReportFailure(0);
            return true;
        }
        // Code 6 is reported for each failed round. A loop-back ends the search without asking and
        // shows message 357 with the helpdesk numbers.
        engine.ReportFailure(6);
        if (pinpad->LoopBackDetected()) {
            engine.ShowMessage(WithHelpdesk(LoadString(357)), kMbIconError);
            return false;
        }
        auto again = engine.TerminalConfig().AskSearchAgain();
        again->Show();
        if (!again->IsYes()) {
            return false;
        }
    }
}

bool CsdExecuteConfig::Download(IActionHost& engine, platform::File& target) {
    CHttpConnect request(true);
    // The limit is one byte above the allowed size, so a response that reaches it shows the file
    // is too large.
    request.SetResponseLimit(kTerminalConfigLimit);
    const std::string url = engine.Expand(sourceUri);
    engine.Log("Downloading configuration file: url='%s'", url.c_str());
    for (;;) {
        // The file is emptied before each attempt, so a retry never leaves bytes of an earlier
        // response behind.
        target.Seek(0);
        target.SetEndOfFile();
        // Small, and read whole once it is here: kept in memory and written in one go.
        if (request.OpenRequest(url, CHttpConnect::kGet) && request.SendRequest() &&
            request.WriteResponseToFile(target)) {
            return true;
        }
        const std::string error = request.LastErrorText();
        // Only an error whose text contains "450" is offered a retry, which shows the serial
        // number and the access key. Any other error fails with code 5, and a declined retry fails
        // with code 7.
        if (error.find("450") == std::string::npos) {
            engine.ShowMessage(FormatMessageId(353, {error}), kMbIconError);
            engine.ReportFailure(5);
            return false;
        }
        auto retry = engine.AskRetry(WithHelpdesk(
            FormatMessageId(323, {engine.Expand("%serialNo%"), engine.Expand("%accessKey%")})));
        retry->Show();
        if (!retry->IsYes()) {
            engine.ReportFailure(7);
            return false;
        }
    }
}
