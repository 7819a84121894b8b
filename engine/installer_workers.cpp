// The engine's worker threads: configuration, installation and removal, one at a time.
//
// Loading the setup configuration and running the sequences are not part of this build yet;
// until they are, each worker says so plainly and records a failure, so no run can pass for a
// successful one.
#include "engine/installer.h"
#include "ui/ui_interface.h"

std::unique_ptr<platform::WorkerThread> CInstaller::StartWorker(std::uint32_t mode) {
    return platform::WorkerThread::Start([this, mode] { return WorkerMain(mode); });
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartConfigWorker() {
    return StartWorker(kWorkerConfig);
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartInstallWorker() {
    return StartWorker(kWorkerInstall);
}

std::unique_ptr<platform::WorkerThread> CInstaller::StartRemoveWorker() {
    return StartWorker(kWorkerRemove);
}

std::uint32_t CInstaller::WorkerMain(std::uint32_t mode) {
    switch (mode) {
        case kWorkerConfig:
            ConfigWorker();
            break;
        case kWorkerInstall:
            InstallWorker();
            break;
        case kWorkerRemove:
            RemoveWorker();
            break;
        default:
            Log("Unknown worker mode %u\n", mode);
            break;
    }
    return mode;
}

void CInstaller::ConfigWorker() {
    busy = true;
    configLoaded = false;
    Log("Setup configuration \"%s\" requested\n", setupName.c_str());
    ShowMessage("This build of the setup program cannot load a setup configuration yet.\n",
                kMbIconError);
    ReportFailure(4);
    busy = false;
}

void CInstaller::InstallWorker() {
    busy = true;
    removing = false;
    ShowMessage("This build of the setup program cannot install yet.\n", kMbIconError);
    ReportFailure(1);
    busy = false;
}

void CInstaller::RemoveWorker() {
    busy = true;
    removing = true;
    ShowMessage("This build of the setup program cannot remove yet.\n", kMbIconError);
    ReportFailure(1);
    busy = false;
}

bool CInstaller::IsSupportedOS(const KelXmlMessage& /*element*/) {
    Log("Operating-system requirements cannot be checked by this build\n");
    return false;
}

bool CInstaller::LoadEftposConfig(const std::string& file) {
    Log("EFTPOS configuration \"%s\" cannot be loaded by this build\n", file.c_str());
    ReportFailure(4);
    return false;
}
