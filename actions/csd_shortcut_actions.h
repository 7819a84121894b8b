// Shortcut actions: creating or updating a shell link in a folder, and deleting one, each with a
// backup of the link it replaces or removes until the run is committed.
#pragma once

#include <string>

#include "actions/csd_action.h"
#include "platform/shell/shell_link.h"

// Writes a link through the shell's link object: loads an existing file first so that what this
// does not set (icon, description, hot key, show command) stays, then sets the working folder
// and arguments when they are given (not empty), and the target. Logs what failed.
platform::HResult WriteShortcut(IActionHost& engine, const std::string& file,
                                const std::string& target, const std::string& workingFolder,
                                const std::string& arguments);

class CsdCreateShortcut : public CsdAction {
public:
    ~CsdCreateShortcut() override;

    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override;

private:
    // The parameters as written, trimmed; expanded each time they are used.
    std::string folder;
    std::string name;
    std::string target;
    std::string startIn;
    std::string arguments;
    // The copy of the link that existed; empty when there was none or it could not be copied.
    std::string backupPath;
    bool folderExisted = false;
    bool shortcutExisted = false;
};

class CsdDeleteShortcut : public CsdAction {
public:
    ~CsdDeleteShortcut() override;

    bool IncludeInReinstall() override { return force; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override;

private:
    // As written after Load; Execute replaces it with the expanded folder that held the link,
    // or empties it when there was no link, so that the commit removes exactly that folder.
    std::string folder;
    std::string name;
    // Where the link was moved; empty when there is none.
    std::string backupPath;
    bool force = false;
};
