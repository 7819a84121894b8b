// The service actions: each works on the cached service of its name, shows the failure with
// the system's reason, and undoes itself on rollback.
#include "actions/csd_service_actions.h"

#include <strings.h>

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "service_manager/service_manager.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

constexpr char kDefaultSwitches[] = "install";

CService& ServiceNamed(const std::string& name) {
    return CServiceManager::Instance().GetService(name);
}

// Shows a service message whose second insert is the system's reason, read before anything
// else can change the last error.
void ShowWithReason(IActionHost& engine, int id, const std::string& service, unsigned icon) {
    const std::string reason = platform::SystemErrorText();
    engine.ShowMessage(FormatMessageId(id, {service, reason}), icon);
}

// The service as it stands now: registration and whether it runs.
UndoService Capture(const std::string& name) {
    UndoService prior;
    prior.name = name;
    CService& service = ServiceNamed(name);
    platform::ServiceConfig config;
    if (!service.QueryConfig(config)) {
        return prior;
    }
    prior.registered = true;
    prior.imagePath = config.binaryPathName;
    prior.displayName = config.displayName;
    prior.account = config.serviceStartName;
    prior.startType = config.startType;
    prior.serviceType = config.serviceType;
    prior.running = service.IsRunning();
    return prior;
}

// Puts a service back as it stood: gone when it was not registered, else registered with its
// old configuration and running or stopped as it was. False (last error set) on failure.
bool Restore(const UndoService& prior) {
    CService& service = ServiceNamed(prior.name);
    if (!prior.registered) {
        return service.Remove();
    }
    platform::ServiceConfig config;
    config.serviceType = prior.serviceType;
    config.startType = prior.startType;
    config.binaryPathName = prior.imagePath;
    config.serviceStartName = prior.account;
    config.displayName = prior.displayName;
    if (!service.Restore(config)) {
        return false;
    }
    if (prior.running != service.IsRunning()) {
        return prior.running ? service.Start() : service.Stop();
    }
    return true;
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
    if (engine.ExpansionFailed()) {
        return false;
    }
    Remember(engine, Capture(service));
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
    const auto* prior = Recalled<UndoService>();
    if (skip || prior == nullptr) {
        return;
    }
    if (prior->registered) {
        // A service that was there before is put back as it was, not removed.
        if (!Restore(*prior)) {
            ShowWithReason(engine, 411, service, kMbIconWarning);
        }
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
    Remember(engine, Capture(service));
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

void CsdRemoveService::Reinstated() {
    // The run may have ended between the stop and the removal: the rollback then finds the
    // service still registered, and the record puts back its settings and state.
    const auto* prior = Recalled<UndoService>();
    removed = prior != nullptr && prior->registered;
    savedPath = removed ? prior->imagePath : std::string();
}

void CsdRemoveService::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip || !removed) {
        return;
    }
    const bool installed = ServiceNamed(service).Install(savedPath, installSwitches);
    // The executable registers the service its own way; the account, start type and state it
    // had are put back after it, and a registration the executable could not make is made from
    // the record.
    const auto* prior = Recalled<UndoService>();
    const bool restored = prior != nullptr && Restore(*prior);
    if (!installed && !restored) {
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
    // On disk before the start: the service layer names every process it starts before that
    // process runs the program, so the rollback (the recovery's after a crash too) finds it.
    Remember(engine, Capture(service));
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
    const auto* prior = Recalled<UndoService>();
    // A service that already ran before the action keeps running.
    if (skip || prior == nullptr || prior->running) {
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
        Remember(engine, Capture(service));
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
