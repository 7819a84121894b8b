// Deleting the files that match a pattern by setting them aside until the run is committed.
#pragma once

#include <string>
#include <vector>

#include "actions/csd_action.h"

class CsdDeleteFile : public CsdAction {
public:
    ~CsdDeleteFile() override;

    bool IncludeInReinstall() override { return force; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

private:
    std::string localPath;
    bool force = false;
    // The files this action set aside (not a user's own ".deleted" files), in order: the
    // aside path is the path itself when the rename failed.
    std::vector<const UndoFileSetAside*> SetAside() const;
    // How many of them a rollback has put back already, from the last.
    std::size_t restored = 0;
};
