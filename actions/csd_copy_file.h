// Copying a file into place, keeping a backup of the file it replaces.
#pragma once

#include <string>

#include "actions/csd_action.h"

class IDownloadFile;

class CsdCopyFile : public CsdAction {
public:
    ~CsdCopyFile() override;

    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    // Loads the companion copy of a download: its source is the download's local file.
    virtual bool LoadFromDownload(const KelXmlMessage& element, ActionSet& set, IActionHost& engine,
                                  IDownloadFile& source);
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    const std::string& SourcePathValue() const { return sourcePath; }
    const std::string& DestPath() const { return destPath; }
    const std::string& BackupPath() const { return backupPath; }

protected:
    void Reinstated() override;

private:
    bool LoadCommon(const KelXmlMessage& element, ActionSet& set, IActionHost& engine);

    std::string sourcePath;
    std::string destPath;
    std::string version;
    bool compressed = false;
    bool force = false;
    bool keepBackup = false;
    std::string backupPath;
};
