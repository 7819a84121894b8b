// Downloading a file before anything changes, for a companion copy to put into place.
#pragma once

#include <string>

#include "actions/csd_action.h"
#include "actions/download_file.h"

class CsdCopyFile;

class CsdDownloadFile : public CsdAction, public IDownloadFile {
public:
    // Deletes the local download target.
    ~CsdDownloadFile() override;

    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    std::string SourcePath() override { return localPath; }

private:
    std::string sourceUri;
    std::string destPath;
    std::string version;
    std::string localPath;
    bool force = false;
    // Owned by the action set, which outlives every action's Execute.
    CsdCopyFile* copy = nullptr;
};
