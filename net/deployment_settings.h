// What the maker leaves to each deployment: server domain, web site, helpdesk numbers, TLS trust,
// and how large a downloaded file may be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The built-in download limit: generous for any installer, program or driver package.
inline constexpr std::size_t kDefaultDownloadLimitMiB = 512;

struct DeploymentSettings {
    std::string domain;           // maker's server domain; "sec." + domain is the default host
    std::string webSite;          // the "WebSite" setting; empty: see MakerWebSite
    std::string helpdeskNumbers;  // text appended to messages 323 and 357
    std::string caFile;           // CA certificate file (PEM) to trust; empty: the system's store
    bool verifyServer = true;     // false only for a lab: logged as a warning
    // The largest file a download takes; its body is held in memory before it is written.
    std::size_t downloadLimit = kDefaultDownloadLimitMiB * 1024 * 1024;
    // Settings found in the registry that cannot work as written, each in plain words with the
    // setting's name and value; the built-in value stands in for each.
    std::vector<std::string> problems;
};

// The registry key of the settings, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kDeploymentSettingsKey = "SOFTWARE\\Brenmoor\\Setup";

// The built-in values, used for every setting the registry does not hold.
DeploymentSettings DefaultDeploymentSettings();

// HKLM\SOFTWARE\Brenmoor\Setup: "Domain", "WebSite", "HelpdeskNumbers", "CAFile" (REG_SZ),
// "VerifyServer" (REG_DWORD, 0 turns checking off) and "MaxDownloadMB" (REG_DWORD, the download
// limit in MiB). A missing text value keeps its default; an empty "Domain" (or one of blanks)
// and a "MaxDownloadMB" of 0 keep theirs too, and are named in `problems`.
DeploymentSettings LoadDeploymentSettings();

// The maker's web site, an http URL: the "WebSite" setting, else the root of the maker's server,
// whose host is the host prefix (string 104 of the caller's string table), a dot and the domain.
std::string MakerWebSite(const DeploymentSettings& settings, std::string_view hostPrefix);

// Why the CA file cannot serve as the trusted CA (missing, unreadable, or without a PEM
// certificate), in plain words naming the setting and its value; empty when it can, or when no
// CA file is named. The path is a Windows path of the system root, or a host path.
std::string CaFileProblem(const std::string& caFile);
