// The deployment settings, read from the system root's registry over built-in defaults.
#include "net/deployment_settings.h"

#include <cstdint>

#include "platform/registry/registry.h"

DeploymentSettings DefaultDeploymentSettings() {
    DeploymentSettings settings;
    settings.domain = "brenmoor.example";
    settings.webSite = "http://www.brenmoor.example/";
    settings.helpdeskNumbers = "\nPlease see the Brenmoor web site for the current numbers.";
    return settings;
}

DeploymentSettings LoadDeploymentSettings() {
    DeploymentSettings settings = DefaultDeploymentSettings();
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kDeploymentSettingsKey, key) !=
        0) {
        return settings;
    }
    const auto readText = [&key](const char* name, std::string& setting) {
        std::string value;
        if (key.QueryString(name, value) == 0 && !value.empty()) {
            setting = value;
        }
    };
    readText("Domain", settings.domain);
    readText("WebSite", settings.webSite);
    readText("HelpdeskNumbers", settings.helpdeskNumbers);
    readText("CAFile", settings.caFile);
    std::uint32_t verify = 1;
    if (key.QueryDword("VerifyServer", verify) == 0) {
        settings.verifyServer = verify != 0;
    }
    return settings;
}
