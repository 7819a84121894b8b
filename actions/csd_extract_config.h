// The payment software's configuration files, generated from the terminal's configuration, and
// the flag that makes the software reload them.
#pragma once

#include <string>
#include <vector>

#include "actions/csd_action.h"

class CsdFlagReloadConfig : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override { flagCreated = Recalled<UndoFileCreated>() != nullptr; }

private:
    bool flagCreated = false;
};

class CsdExtractConfig : public CsdAction {
public:
    struct GeneratedFile {
        std::string path;
        std::string backupPath;  // empty when there is none
        bool created = false;    // nothing stood at the path before
    };

    // Deletes the backups of the files it replaced.
    ~CsdExtractConfig() override;

    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    const std::vector<GeneratedFile>& GeneratedFiles() const { return generatedFiles; }

protected:
    void Reinstated() override;

private:
    bool ExpandConfig(IActionHost& engine, const KelXmlMessage& document,
                      const KelXmlMessage& section);
    bool WriteGeneratedFile(IActionHost& engine, const std::string& path, const std::string& text);

    std::vector<GeneratedFile> generatedFiles;
};
