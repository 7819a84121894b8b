// Removing a folder when it is empty.
#pragma once

#include <string>

#include "actions/csd_action.h"

class CsdDeleteFolder : public CsdAction {
public:
    // Included in a reinstall only when Force was 1 in the element.
    bool IncludeInReinstall() override { return force; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    bool Removed() const { return removed; }

protected:
    // Rebuilt from the undo records, which are made before the removal is tried, so a record alone
    // counts as removed.
    void Reinstated() override { removed = Recalled<UndoFolderRemoved>() != nullptr; }

private:
    std::string localPath;
    bool removed = false;
    bool force = false;
};
