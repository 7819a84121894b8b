// The service actions: each works on the cached service of its name, shows the failure with
// the system's reason, and undoes itself on rollback.
#include "actions/csd_service_actions.h"

#include <strings.h>

#include "actions/action_set.h"
#include "actions/shared_functions.h"
#include "engine/action_host.h"
#include "services/service_manager.h"
#include "ui/string_table.h"
#include "xml/kel_xml_message.h"

namespace {

constexpr char kDefaultSwitches[] = "install";

CService& ServiceNamed(const std::string& name) {
    return CServiceManager::Instance().GetService(name);
}

// Shows a service message whose second insert is the system's reason, read before anything
// else can change the last error.
void ShowWithReason(IActionHost& engine, int id, const std::string& service, unsigned icon) {
    const std::string reason = SystemErrorText();
    engine.ShowMessage(FormatMessageId(id, {service, reason}), icon);
}

bool FailLoad(IActionHost& engine, const char* line) {
    engine.Log("%s", line);
    engine.ReportFailure(1);
    return false;
}

}  // namespace

bool CsdInstallService::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    service = element.GetValue("Service", true);
    localPath = element.GetValue("LocalPath", true);
    installSwitches = element.GetValue("InstallSwitches", true);
    if (service.empty() || localPath.empty()) {
        return FailLoad(engine, "InstallService: Service name or LocalPath empty/missing.");
    }
    if (installSwitches.empty()) {
        installSwitches = kDefaultSwitches;
    }
    progressText = FormatMessageId(506, {service});
    set.actions.emplace_back(this);
    return true;
}

bool CsdInstallService::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string path = engine.Expand(localPath);
    CService& installed = ServiceNamed(service);
    if (installed.Exists() && strcasecmp(installed.BinaryPath().c_str(), path.c_str()) == 0) {
        return true;
    }
    if (installed.Exists()) {
        // A service that cannot be removed keeps its handle, and Install then has nothing to do.
        installed.Remove();
    }
    if (!installed.Install(path, installSwitches)) {
        engine.ShowMessage(FormatMessageId(410, {service}), kMbIconError);
        engine.ReportFailure(10);
        return false;
    }
    return true;
}

void CsdInstallService::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return;
    }
    CService& installed = ServiceNamed(service);
    if (installed.Exists() && !installed.Remove()) {
        ShowWithReason(engine, 411, service, kMbIconWarning);
    }
}

bool CsdRemoveService::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    service = element.GetValue("Service", true);
    installSwitches = element.GetValue("InstallSwitches", true);
    if (service.empty()) {
        return FailLoad(engine, "RemoveService: Service name empty/missing.");
    }
    if (installSwitches.empty()) {
        installSwitches = kDefaultSwitches;
    }
    progressText = FormatMessageId(507, {service});
    set.actions.emplace_back(this);
    return true;
}

bool CsdRemoveService::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    CService& installed = ServiceNamed(service);
    // Read now: once the service is gone its binary path cannot be read.
    savedPath = installed.BinaryPath();
    if (!installed.Exists()) {
        return true;
    }
    if (!installed.RunsAsLocalSystem()) {
        const auto question = engine.Ask(FormatMessageId(414, {service}));
        question->Show();
        if (!question->IsYes() && !engine.IsSilent()) {
            engine.ReportFailure(1);
            return false;
        }
    }
    if (!installed.Stop()) {
        ShowWithReason(engine, 413, service, kMbIconError);
        engine.ReportFailure(10);
        return false;
    }
    if (!installed.Remove()) {
        ShowWithReason(engine, 411, service, kMbIconError);
        engine.ReportFailure(10);
        return false;
    }
    removed = true;
    return true;
}

void CsdRemoveService::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip || !removed) {
        return;
    }
    // The account the service ran under is not restored: question 414 said so.
    if (!ServiceNamed(service).Install(savedPath, installSwitches)) {
        engine.ShowMessage(FormatMessageId(410, {service}), kMbIconWarning);
    }
}

bool CsdStartService::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    service = element.GetValue("Service", true);
    progressText = FormatMessageId(508, {service});
    if (service.empty()) {
        return FailLoad(engine, "StartService: Service name empty/missing.");
    }
    set.actions.emplace_back(this);
    return true;
}

bool CsdStartService::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    CService& started = ServiceNamed(service);
    if (started.Exists() && !started.Start()) {
        ShowWithReason(engine, 412, service, kMbIconError);
        engine.ReportFailure(10);
        return false;
    }
    return true;
}

void CsdStartService::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return;
    }
    CService& started = ServiceNamed(service);
    if (started.Exists() && !started.Stop()) {
        ShowWithReason(engine, 413, service, kMbIconWarning);
    }
}

bool CsdStopService::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    service = element.GetValue("Service", true);
    engine.Log("Loaded StopService: name='%s'", service.c_str());
    progressText = FormatMessageId(509, {service});
    if (service.empty()) {
        return FailLoad(engine, "StopService: Service name empty/missing.");
    }
    set.actions.emplace_back(this);
    return true;
}

bool CsdStopService::Execute(IActionHost& engine) {
    engine.Log("Executing StopService: name='%s'", service.c_str());
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    CService& stopped = ServiceNamed(service);
    engine.Log("Retrieved service object: name='%s'", service.c_str());
    if (!stopped.Exists()) {
        engine.Log("Service is not installed: name='%s'", service.c_str());
        return true;
    }
    if (stopped.IsRunning()) {
        wasRunning = true;
        if (!stopped.Stop()) {
            ShowWithReason(engine, 413, service, kMbIconError);
            engine.ReportFailure(10);
            return false;
        }
    } else {
        engine.Log("Service is not running: name='%s'", service.c_str());
    }
    engine.Log("StopService finished: name='%s'", service.c_str());
    return true;
}

void CsdStopService::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    CService& stopped = ServiceNamed(service);
    if (stopped.Exists() && wasRunning && !stopped.Start()) {
        ShowWithReason(engine, 412, service, kMbIconWarning);
    }
}
