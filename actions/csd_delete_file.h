// Deleting the files that match a pattern by setting them aside until the run is committed.
#pragma once

#include <string>
#include <vector>

#include "actions/csd_action.h"

class CsdDeleteFile : public CsdAction {
public:
    struct SetAside {
        std::string path;
        std::string asidePath;  // the path itself when the rename failed; empty once restored
    };

    ~CsdDeleteFile() override;

    bool IncludeInReinstall() override { return force; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    const std::vector<SetAside>& SetAsideFiles() const { return setAside; }

private:
    std::string localPath;
    bool force = false;
    std::vector<SetAside> setAside;
};
