// Finding the terminal, downloading its configuration and loading the lists it holds.
#pragma once

#include <string>
#include <vector>

#include "actions/csd_action.h"
#include "actions/download_file.h"

namespace platform {
class File;
}

class CsdGetConfig : public CsdAction, public IDownloadFile {
public:
    struct StopService {
        std::string name;
        bool stopped = false;  // whether this action stopped it
    };

    // Deletes the download target.
    ~CsdGetConfig() override;

    std::string SourcePath() override { return downloadTarget; }

protected:
    std::string sourceUri;
    std::string downloadTarget;
    bool searchPinpad = true;
    std::vector<StopService> stopServices;
};

class CsdExecuteConfig : public CsdGetConfig {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    // Starts again the services the pinpad search stopped, when they still stand stopped.
    void Rollback(IActionHost& engine) override;

private:
    bool PinpadStep(IActionHost& engine);
    bool SearchPinpad(IActionHost& engine);
    bool Download(IActionHost& engine, platform::File& target);

    bool ignorePinpad = false;
    std::string destPath;
};
