// What the maker leaves to each deployment: server domain, web site, helpdesk numbers, TLS trust.
#pragma once

#include <string>

struct DeploymentSettings {
    std::string domain;           // maker's server domain; "sec." + domain is the default host
    std::string webSite;          // the maker's web site, an http URL
    std::string helpdeskNumbers;  // text appended to messages 323 and 357
    std::string caFile;           // CA certificate file (PEM) to trust; empty: the system's store
    bool verifyServer = true;     // false only for a lab: logged as a warning
};

// The registry key of the settings, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kDeploymentSettingsKey = "SOFTWARE\\Brenmoor\\Setup";

// The built-in values, used for every setting the registry does not hold.
DeploymentSettings DefaultDeploymentSettings();

// HKLM\SOFTWARE\Brenmoor\Setup: "Domain", "WebSite", "HelpdeskNumbers", "CAFile" (REG_SZ) and
// "VerifyServer" (REG_DWORD, 0 turns checking off). A missing or empty text value keeps its
// default.
DeploymentSettings LoadDeploymentSettings();
