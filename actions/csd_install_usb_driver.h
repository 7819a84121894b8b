// Downloading and running the USB-to-serial adapter driver's installation program, unless a
// new enough driver is installed.
#pragma once

#include <cstdint>
#include <string>

#include "actions/csd_action.h"

class CsdInstallUsbDriver : public CsdAction {
public:
    // Deletes the download target.
    ~CsdInstallUsbDriver() override;

    bool IncludeInReinstall() override { return true; }
    // Puts the action at the front of the set's early actions.
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    // No Rollback: the driver stays installed.

    // How long Execute waits for the installation program: ten minutes. For tests only: a
    // shorter wait.
    static constexpr std::uint32_t kWaitTimeoutMs = 600000;
    static void SetWaitTimeoutForTests(std::uint32_t timeoutMs);

    // The driver's URL, expanded when loaded.
    const std::string& SourceUri() const { return sourceUri; }

private:
    // The installed driver file named by the driver's service key; empty when there is none.
    std::string InstalledDriverFile(IActionHost& engine) const;

    std::string sourceUri;
    std::string localPath;
    std::string version;
};
