// The abstract installer action: load, execute, roll back, and commit when destroyed.
#pragma once

#include <mutex>
#include <string>

class ActionSet;
class IActionHost;
class KelXmlMessage;

// Serialises the actions' Execute and Rollback against each other.
std::recursive_mutex& ActionLock();

class CsdAction {
public:
    CsdAction() = default;
    CsdAction(const CsdAction&) = delete;
    CsdAction& operator=(const CsdAction&) = delete;
    // Subclasses commit here: backups and files set aside are deleted only now.
    virtual ~CsdAction() = default;

    // Whether the action takes part in a re-installation.
    virtual bool IncludeInReinstall() { return false; }
    // Sets `skip`; returns its previous value.
    bool SetSkip(bool value);
    // Reads the action's element; on success the action puts itself into the set.
    virtual bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine);
    // True on success. A skipped action does nothing and succeeds.
    virtual bool Execute(IActionHost& engine);
    // Undoes what Execute changed; problems are warnings and never stop a rollback.
    virtual void Rollback(IActionHost& /*engine*/) {}

    const std::string& ProgressText() const { return progressText; }
    bool IsSkipped() const { return skip; }

protected:
    std::string progressText;
    bool skip = false;
};
