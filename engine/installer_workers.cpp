// The engine's worker threads: configuration, installation and removal, one at a time.
#include "engine/installer.h"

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
