// Installing, removing, starting and stopping Windows services through the service wrapper.
#pragma once

#include <string>

#include "actions/csd_action.h"

// Runs a service executable so that it installs its service; removed again on rollback.
class CsdInstallService : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

private:
    std::string service;
    std::string localPath;
    std::string installSwitches;
};

// Stops and deletes a service; re-created from its binary path on rollback.
class CsdRemoveService : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override;

private:
    bool removed = false;
    std::string service;
    std::string savedPath;
    std::string installSwitches;
};

// Starts a service; stopped again on rollback.
class CsdStartService : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

private:
    std::string service;
};

// Stops a running service; started again on rollback.
class CsdStopService : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override { wasRunning = Recalled<UndoService>() != nullptr; }

private:
    std::string service;
    bool wasRunning = false;
};
