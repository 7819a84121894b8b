// The configuration worker: a local or downloaded setup configuration, read, checked and loaded;
// and the terminal's EFTPOS configuration file with its Install and Remove lists.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "actions/action_factory.h"
#include "actions/csd_add_remove_entry.h"
#include "actions/shared_functions.h"
#include "engine/installer.h"
#include "net/deployment_settings.h"
#include "net/http_connect.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "ui/string_table.h"
#include "xml/kel_xml_message.h"

namespace {

// 0xC000 is 49152 bytes. ReadConfig refuses any file larger than that, and DownloadConfig stops a
// response one byte past it.
constexpr std::int64_t kMaxConfigSize = 0xC000;
// Longest InstallLocation accepted from the registry; a longer one counts as not installed.
constexpr std::size_t kMaxPath = 260;
// Longest product key name accepted by ParseSetupConfig.
constexpr std::size_t kMaxKeyName = 255;

// The leading part of the text read as a floating-point number, as the version attribute is.
double LeadingNumber(const std::string& text) {
    // strtod stops at the first character that cannot continue a number. "2.0", "2" and "2.0b" all
    // give 2.0, and text with no leading number gives 0.
    return std::strtod(text.c_str(), nullptr);
}

// The path without its extension: from the last "." on, unless that "." starts the path.
std::string WithoutExtension(const std::string& path) {
    // The last dot in the whole path counts, even one in a folder name. Example: "C:\a\setup.exe"
    // gives "C:\a\setup"; ".dat" stays unchanged because its only dot is at 0.
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return path;
    }
    return path.substr(0, dot);
}

}  // namespace

void CInstaller::ConfigWorker() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    busy = true;
    // configLoaded stays false on every early return below; only the end of a full load sets it.
    configLoaded = false;

    // Stays kConfigNoLocalFile when no local file is found, so the download below is tried.
    int result = kConfigNoLocalFile;
    const std::string program = cmdLine.modulePath();
    const auto lastDot = program.find_last_of('.');
    const auto lastSlash = program.find_last_of('\\');
    // A program without an extension has no local configuration beside it.
    if (lastDot != std::string::npos && lastDot != 0 &&
        (lastSlash == std::string::npos || lastDot > lastSlash)) {
        // Example: "C:\x\setup.exe" looks for "C:\x\setup.dat". "C:\x.y\setup" has its last dot
        // before the last backslash, so it looks for no local file.
        const std::string local = WithoutExtension(program) + ".dat";
        if (platform::FileExists(local)) {
            result = LoadConfigFile(local, &CInstaller::ParseSetupConfig);
        }
    }
    // Any failure of the local file, not only its absence, falls back to a download.
    if (result != kConfigOk) {
        std::string url;
        // The URL with the suffix from the program name is tried first. The one without is built
        // only if that fails, and string 200 as it stands is used only when both fail.
        if (!BuildConfigUrl(url, setupName, true) && !BuildConfigUrl(url, setupName, false)) {
            url = LoadString(200);
        }
        result = DownloadConfig(url, &CInstaller::ParseSetupConfig);
    }
    CloseWaitMessage();

    if (result != kConfigOk) {
        // Only the unsupported-OS result gets its own message and failure code; every other result
        // shares 309 and 4.
        if (result == kConfigUnsupportedOs) {
            ShowMessageId(308, kMbIconError);
            ReportFailure(3);
        } else {
            ShowMessageId(309, kMbIconError);
            ReportFailure(4);
        }
        if (ui_ != nullptr) {
            ui_->Finish();
        }
        busy = false;
        return;
    }

    if (namedMode && ui_ != nullptr) {
        std::string name = configName;
        // If the prompt is refused or gives an empty name, the title and the name variable stay as
        // they were.
        if (ui_->PromptConfigName(name)) {
            configName = name;
            if (!configName.empty()) {
                std::string title;
                ui_->GetTitle(title);
                if (!title.empty()) {
                    title += " - ";
                }
                ui_->SetTitle(title + configName);
                std::string escaped;
                // Only spaces are escaped. "Shop 2" becomes "Shop%202" in configName and the name
                // variable, while the title shows the text unescaped.
                for (const char c : configName) {
                    escaped += c == ' ' ? std::string("%20") : std::string(1, c);
                }
                configName = escaped;
                SetVariable("name", configName);
            }
        }
    }
    configLoaded = true;
    busy = false;
}

bool CInstaller::BuildConfigUrl(std::string& url, const std::string& name, bool useProgramName) {
    std::string suffix;
    if (useProgramName) {
        // Example: "setup_abc[2].exe" loses ".exe", then loses "[2]" because it ends in "]". That
        // leaves "setup_abc", and the suffix "_abc" runs from the last underscore to the end.
        std::string program = cmdLine.moduleName();
        const auto dot = program.find_last_of('.');
        if (dot != std::string::npos) {
            program.erase(dot);
        }
        if (!program.empty() && program.back() == ']') {
            const auto bracket = program.find_last_of('[');
            if (bracket != std::string::npos) {
                program.erase(bracket);
            }
        }
        const auto underscore = program.find_last_of('_');
        // The suffix keeps its underscore. A name under 3 characters, or one without an
        // underscore, gives no suffix.
        if (underscore != std::string::npos && program.size() >= 3) {
            suffix = program.substr(underscore);
        }
    }
    std::string host;
    if (!cmdLine.GetOptionValue("serverurl", host)) {
        // Without a serverurl option, the host is string 104 joined by a dot to the deployment
        // settings' domain.
        host = LoadString(104) + "." + LoadDeploymentSettings().domain;
    }
    // modulesuffixname replaces any suffix taken from the program name. An empty value still gives
    // "_".
    if (cmdLine.HasOption("modulesuffixname")) {
        std::string value;
        cmdLine.GetOptionValue("modulesuffixname", value);
        suffix = "_" + value;
    }
    // The format receives suffix, name and host in that order. Only an empty result counts as
    // failure.
    url = FormatMessageId(200, {suffix, name, host});
    if (url.empty()) {
        Log("Config URL is not available");
        return false;
    }
    return true;
}

int CInstaller::DownloadConfig(const std::string& url, ConfigParser parser) {
    ShowWaitText(LoadString(203));
    Log("Downloading config from %s", url.c_str());
    configPath = CreateRecordedTempFile(*this);
    platform::File file;
    if (configPath.empty() || !file.Open(configPath, platform::kAccessRead | platform::kAccessWrite,
                                         platform::Creation::kCreateAlways, platform::kShareRead)) {
        Log("Unable to to create a temp file for the downloaded config.");
        ReportFailure(4);
        return kConfigDownloadFailed;
    }
    // Set as soon as the file opens, before any request is made. ParseSetupConfig uses it to
    // decide remove-only.
    configDownloaded = true;
    CHttpConnect request(true);
    // One byte more than a configuration may have is enough to tell that it is too large.
    request.SetResponseLimit(static_cast<std::size_t>(kMaxConfigSize) + 1);
    // A configuration is read whole right after and is small: its body is kept in memory and
    // written in one go, so the file never holds part of one.
    if (!request.OpenRequest(url, CHttpConnect::kGet) || !request.SendRequest() ||
        !request.WriteResponseToFile(file)) {
        // A too-large response returns kConfigUnreadable, the same result ReadConfig gives an
        // oversized file. Any other request failure shows the error text and returns
        // kConfigDownloadFailed.
        if (request.ResponseTooLarge()) {
            // Too large is what the size check says of a configuration, however its size
            // became known: announced, or counted as it arrived.
            ShowWaitText(LoadString(204));
            Log("Config file is outside of the allowed file size range.");
            ReportFailure(4);
            return kConfigUnreadable;
        }
        ShowMessage(FormatMessageId(319, {LoadString(320), request.LastErrorText()}), kMbIconError);
        ReportFailure(5);
        return kConfigDownloadFailed;
    }
    // ReadConfig reads from offset 0, so the file position the download left behind does not
    // matter.
    return ReadConfig(file, parser);
}

int CInstaller::LoadConfigFile(const std::string& path, ConfigParser parser) {
    platform::File file;
    if (!file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting,
                   platform::kShareRead)) {
        Log("Error loading config from \"%s\"", path.c_str());
        ReportFailure(4);
        return kConfigUnreadable;
    }
    Log("Reading config from %s", path.c_str());
    // Set only after the file opened. ParseSetupConfig publishes it as InstallConfig.
    configPath = path;
    return ReadConfig(file, parser);
}

int CInstaller::ReadConfig(platform::File& file, ConfigParser parser) {
    ShowWaitText(LoadString(204));
    const std::int64_t size = file.Size();
    // An empty file is refused as well as one over 49152 bytes.
    if (size <= 0 || size > kMaxConfigSize) {
        Log("Config file is outside of the allowed file size range.");
        ReportFailure(4);
        return kConfigUnreadable;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!file.ReadAt(0, bytes.data(), bytes.size())) {
        Log("Error reading from config file.");
        ReportFailure(4);
        return kConfigUnreadable;
    }
    // The parser runs as a member of this object on the whole text. The wait text is closed only
    // on this path; ConfigWorker closes it after failures.
    const int result = (this->*parser)(KelXmlMessage(std::move(bytes)));
    CloseWaitMessage();
    return result;
}

int CInstaller::ParseSetupConfig(const KelXmlMessage& document) {
    SetVariable("InstallConfig", configPath);
    const KelXmlMessage installer(document.GetElement("Installer", false));
    const double version = LeadingNumber(installer.GetAttribute("version"));
    // Only a leading number of exactly 2 passes. "2.1" is refused, and so is a missing attribute,
    // which reads as 0.
    if (version != 2.0) {
        Log("Unsupported config version \"%0.1f\"", version);
        ReportFailure(4);
        return kConfigUnsupportedVersion;
    }
    productName = installer.GetValue("ProductName", true);
    if (ui_ != nullptr) {
        ui_->SetProductName(productName);
    }
    SetVariable("ProductName", productName);

    // The OS check comes before Version and the later values, so an unsupported system leaves them
    // unset.
    if (!OperatingSystemSupported(KelXmlMessage(installer.GetValue("OperatingSystem", true)))) {
        return kConfigUnsupportedOs;
    }

    productVersion = installer.GetValue("Version", true);
    SetVariable("ProductVersion", productVersion);
    SetVariable("Version", productVersion);
    productKey = installer.GetValue("ProductKey", true);
    // The product's entry is one key below the list of installed programs: a name that would
    // reach another key could make the entry's actions change or delete that key instead.
    if (productKey.find('\\') != std::string::npos || productKey.size() > kMaxKeyName) {
        Log("Product key \"%s\" is not a registry key name", productKey.c_str());
        ReportFailure(4);
        return kConfigListFailed;
    }
    SetVariable("ProductKey", productKey);

    const KelXmlMessage paths(installer.GetValue("SystemPaths", true));
    int position = 0;
    // Entries with an empty name or value are skipped. The loop ends once NextElement sets
    // position to -1, after handling what that last call returned.
    do {
        std::string name;
        paths.NextElement(position, name);
        const std::string value = paths.GetValue(name, true);
        if (!name.empty() && !value.empty()) {
            SetVariable(name, value);
            Log("Adding system path expansion: name='%s' value='%s'\n", name.c_str(),
                value.c_str());
        }
    } while (position != -1);

    productSourceHost = installer.GetValue("SourceHost", true);
    productSourcePath = installer.GetValue("SourcePath", true);
    productSourceLocation = installer.GetValue("SourceLocation", true);
    SetVariable("SourceHost", productSourceHost);
    SetVariable("SourcePath", productSourcePath);
    SetVariable("SourceLocation", productSourceLocation);

    // IsProductInstalled sets installDir and installed from the registry when the product is
    // found. The configured InstallDir is used only when the product is not installed.
    if (!IsProductInstalled(productKey)) {
        installDir = Expand(installer.GetValue("InstallDir", true));
    }
    if (ui_ != nullptr) {
        ui_->SetInstallDir(installDir);
        // Remove-only applies when the product is installed and the configuration came from the
        // local file, or whenever the remove option is given.
        const bool removeOnly = (installed && !configDownloaded) || cmdLine.HasOption("remove");
        ui_->SetInstalledState(installed, removeOnly);
    }
    WriteLogLine(DumpVariables());
    const KelXmlMessage init(installer.GetValue("Init", true));
    // Only the Init list is loaded here; ParseEftposConfig loads the Install and Remove lists.
    return LoadActionList(initSet, init, *this) ? kConfigOk : kConfigListFailed;
}

bool CInstaller::OperatingSystemSupported(const KelXmlMessage& requirement) const {
    // Any platform other than NT is refused, whatever the version.
    if (osVersion.platformId != platform::kPlatformNt) {
        return false;
    }
    const auto major = static_cast<std::uint32_t>(requirement.GetIntValue("VerMajor"));
    const auto minor = static_cast<std::uint32_t>(requirement.GetIntValue("VerMinor"));
    // Example: with a requirement of 6.2, a system at 6.1 is refused, while 6.3 and 10.0 are
    // accepted.
    return osVersion.major > major || (osVersion.major == major && osVersion.minor >= minor);
}

bool CInstaller::IsProductInstalled(const std::string& key) {
    platform::RegKey uninstall;
    platform::RegKey product;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, uninstall) != 0 ||
        uninstall.OpenSubKey(key, product) != 0) {
        return false;
    }
    std::string location;
    if (product.QueryString("InstallLocation", location) != 0 || location.size() > kMaxPath) {
        return false;
    }
    installDir = location;
    installed = true;
    return true;
}

bool CInstaller::IsSupportedOS(const KelXmlMessage& element) {
    const std::uint32_t runningMajor = osVersion.major;
    const std::uint32_t runningMinor = osVersion.minor;
    auto number = [](const KelXmlMessage& tag, const char* name) {
        return static_cast<std::uint32_t>(std::atoi(tag.GetAttribute(name).c_str()));
    };
    int position = 0;
    // A missing element, or a major of 0, sets no lower bound, and a minor of 0 checks only the
    // major. Example: a minimum of 6.1 refuses 5.x and 6.0 and accepts 6.1 and 7.0.
    const KelXmlMessage lowest = element.GetChildElement("SupportedOSMin", position);
    if (!lowest.Text().empty()) {
        const std::uint32_t major = number(lowest, "major");
        const std::uint32_t minor = number(lowest, "minor");
        if (major != 0) {
            if (runningMajor < major) {
                return false;
            }
            if (minor != 0 && runningMajor == major && runningMinor < minor) {
                return false;
            }
        }
    }
    // The search for the maximum starts again from the first child.
    position = 0;
    const KelXmlMessage highest = element.GetChildElement("SupportedOSMax", position);
    if (highest.Text().empty()) {
        return true;
    }
    const std::uint32_t major = number(highest, "major");
    const std::uint32_t minor = number(highest, "minor");
    if (major == 0) {
        return true;
    }
    if (runningMajor > major) {
        return false;
    }
    // Example: a maximum of 6.1 refuses 6.2 and 7.0. A maximum of 10 with minor 0 accepts every
    // 10.x.
    return !(minor != 0 && runningMajor == major && runningMinor > minor);
}

int CInstaller::ParseEftposConfig(const KelXmlMessage& document) {
    const KelXmlMessage configFile(document.GetElement("ConfigFile", false));
    const double version = LeadingNumber(configFile.GetAttribute("version"));
    if (version != 2.0) {
        Log("Unsupported config version \"%0.1f\"", version);
        ReportFailure(4);
        return kConfigUnsupportedVersion;
    }
    int position = 0;
    for (;;) {
        const KelXmlMessage config = configFile.GetChild("Config", position);
        // The list ends where no element is left; an empty one is only skipped.
        if (position < 0) {
            // Reaching the end without a Config for app setup is a list failure.
            return kConfigListFailed;
        }
        // app is compared lowercased, so "Setup" and "SETUP" match. Only the first matching Config
        // is loaded.
        if (platform::AsciiLower(config.GetAttribute("app")) != "setup") {
            continue;
        }
        // If the Install list fails, the Remove list is never loaded.
        if (!LoadActionList(installSet, KelXmlMessage(config.GetValue("Install", true)), *this)) {
            return kConfigListFailed;
        }
        return LoadActionList(removeSet, KelXmlMessage(config.GetValue("Remove", true)), *this)
                   ? kConfigOk
                   : kConfigListFailed;
    }
}

bool CInstaller::LoadEftposConfig(platform::File& file) {
    // Replacing a set while it runs would delete the action that is executing.
    if (mainSequenceRunning) {
        Log("EFTPOS configuration ignored: it cannot replace the action lists while they run.\n");
        ReportFailure(1);
        return false;
    }
    // mainSequenceRunning covers only the main list, so a file read during the init list is still
    // loaded. Only kConfigOk counts as success.
    return ReadConfig(file, &CInstaller::ParseEftposConfig) == kConfigOk;
}
