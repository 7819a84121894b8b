// The configuration loader: a local or downloaded setup configuration, read, checked and loaded;
// and the terminal's EFTPOS configuration file with its Install and Remove lists.
#include <cctype>
#include <cstdlib>
#include <string>

#include "actions/action_factory.h"
#include "actions/csd_add_remove_entry.h"
#include "actions/shared_functions.h"
#include "engine/config_loader.h"
#include "engine/engine_host.h"
#include "net/deployment_settings.h"
#include "net/http_connect.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "platform/registry/registry.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// 0xC000 is 49152 bytes; ReadConfig rejects a file larger than this.
constexpr std::int64_t kMaxConfigSize = 0xC000;
constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxKeyName = 255;

// The leading part of the text read as a floating-point number, as the version attribute is.
double LeadingNumber(const std::string& text) {
    // strtod stops at the first character that cannot continue a number, so "2", "2.0" and "2.0b"
    // all read as 2.0, and a missing attribute reads as 0.0.
    return std::strtod(text.c_str(), nullptr);
}

// The path without its extension: from the last "." on, unless that "." starts the path.
std::string WithoutExtension(const std::string& path) {
    // Only the last dot counts: "setup.v2.exe" gives "setup.v2", and ".dat" stays whole because
    // its dot is at 0.
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return path;
    }
    return path.substr(0, dot);
}

}  // namespace

void CConfigLoader::ReadNames(const std::string& programPath) {
    // The match ignores case and looks at the whole path, so "C:\Tools\MKEftpSetup.exe" turns
    // named mode on, and so does a folder whose name contains the word.
    namedMode = platform::AsciiLower(programPath).find("mkeftpsetup") != std::string::npos;

    const CCommandLine& cmdLine = engine.CommandLine();
    std::string initConfig;
    // An initconfig value wins over named mode's "namedsetup"; with no value or an empty one,
    // outside named mode, the default "setup" stays.
    if (cmdLine.GetOptionValue("initconfig", initConfig) && !initConfig.empty()) {
        setupName = initConfig;
    } else if (namedMode) {
        setupName = "namedsetup";
    }

    std::string namedConfig;
    cmdLine.GetOptionValue("namedconfig", namedConfig);
    if (!namedConfig.empty()) {
        // Spaces become "%20" before the name is stored: "My Shop" becomes "My%20Shop", both in
        // configName and in the "name" variable.
        platform::ReplaceAll(namedConfig, " ", "%20");
        configName = namedConfig;
        engine.SetVariable("name", configName);
    }
}

int CConfigLoader::LoadSetupConfig() {
    // Starts as kConfigNoLocalFile, which is not kConfigOk, so without a local file the download
    // below runs.
    int result = kConfigNoLocalFile;
    const std::string program = engine.CommandLine().modulePath();
    const auto lastDot = program.find_last_of('.');
    const auto lastSlash = program.find_last_of('\\');
    // A program without an extension has no local configuration beside it.
    if (lastDot != std::string::npos && lastDot != 0 &&
        (lastSlash == std::string::npos || lastDot > lastSlash)) {
        const std::string local = WithoutExtension(program) + ".dat";
        if (platform::FileExists(local)) {
            result = LoadConfigFile(local, &CConfigLoader::ParseSetupConfig);
        }
    }
    // A local file that exists but fails to load for any reason still falls back to the server.
    if (result != kConfigOk) {
        std::string url;
        // The second try, without the program's suffix, runs only when the first gives an empty
        // URL; if both do, string table entry 200 itself, unformatted, becomes the URL.
        if (!BuildConfigUrl(url, setupName, true) && !BuildConfigUrl(url, setupName, false)) {
            url = LoadString(200);
        }
        result = DownloadConfig(url, &CConfigLoader::ParseSetupConfig);
    }
    return result;
}

bool CConfigLoader::BuildConfigUrl(std::string& url, const std::string& name, bool useProgramName) {
    std::string suffix;
    if (useProgramName) {
        // Reduces the program's file name to its last "_" part: "setup_abc[2].exe" loses ".exe",
        // then the trailing "[2]", leaving the suffix "_abc"; a name without "_" gives no suffix.
        std::string program = engine.CommandLine().moduleName();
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
        // The length check drops a suffix from very short names such as "_a".
        if (underscore != std::string::npos && program.size() >= 3) {
            suffix = program.substr(underscore);
        }
    }
    std::string host;
    const CCommandLine& cmdLine = engine.CommandLine();
    // A serverurl option replaces the whole host, the maker's host name included.
    if (!cmdLine.GetOptionValue("serverurl", host)) {
        host = LoadString(104) + "." + LoadDeploymentSettings().domain;
    }
    // The modulesuffixname option replaces any suffix taken from the program name and applies even
    // when useProgramName is false, so both tries in LoadSetupConfig then ask for the same URL.
    if (cmdLine.HasOption("modulesuffixname")) {
        std::string value;
        cmdLine.GetOptionValue("modulesuffixname", value);
        suffix = "_" + value;
    }
    url = FormatMessageId(200, {suffix, name, host});
    // Only an empty formatted string counts as failure; the URL is not checked further.
    if (url.empty()) {
        engine.Log("Config URL is not available");
        return false;
    }
    return true;
}

int CConfigLoader::DownloadConfig(const std::string& url, ConfigParser parser) {
    engine.ShowWaitText(LoadString(203));
    engine.Log("Downloading config from %s", url.c_str());
    // The temporary file becomes configPath, and configDownloaded is set before any request, so
    // DeleteDownloadedConfig removes the file even after a failed download.
    configPath = CreateRecordedTempFile(engine);
    platform::File file;
    if (configPath.empty() || !file.Open(configPath, platform::kAccessRead | platform::kAccessWrite,
                                         platform::Creation::kCreateAlways, platform::kShareRead)) {
        engine.Log("Unable to to create a temp file for the downloaded config.");
        engine.ReportFailure(4);
        return kConfigDownloadFailed;
    }
    configDownloaded = true;
    CHttpConnect request(true);
    // One byte more than a configuration may have is enough to tell that it is too large.
    request.SetResponseLimit(static_cast<std::size_t>(kMaxConfigSize) + 1);
    // A configuration is read whole right after and is small: its body is kept in memory and
    // written in one go, so the file never holds part of one.
    if (!request.OpenRequest(url, CHttpConnect::kGet) || !request.SendRequest() ||
        !request.WriteResponseToFile(file)) {
        // Any of the three steps failing lands here; the size limit is checked first, so an
        // oversized body returns kConfigUnreadable rather than kConfigDownloadFailed.
        if (request.ResponseTooLarge()) {
            // Too large is what the size check says of a configuration, however its size
            // became known: announced, or counted as it arrived.
            engine.ShowWaitText(LoadString(204));
            engine.Log("Config file is outside of the allowed file size range.");
            engine.ReportFailure(4);
            return kConfigUnreadable;
        }
        // Every other failure shows an error box with the request's own error text.
        engine.ShowMessage(FormatMessageId(319, {LoadString(320), request.LastErrorText()}),
                           kMbIconError);
        engine.ReportFailure(5);
        return kConfigDownloadFailed;
    }
    // The same open file, now holding the written body, is read back and parsed.
    return ReadConfig(file, parser);
}

int CConfigLoader::LoadConfigFile(const std::string& path, ConfigParser parser) {
    platform::File file;
    if (!file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting,
                   platform::kShareRead)) {
        engine.Log("Error loading config from \"%s\"", path.c_str());
        engine.ReportFailure(4);
        return kConfigUnreadable;
    }
    engine.Log("Reading config from %s", path.c_str());
    configPath = path;
    return ReadConfig(file, parser);
}

int CConfigLoader::ReadConfig(platform::File& file, ConfigParser parser) {
    engine.ShowWaitText(LoadString(204));
    const std::int64_t size = file.Size();
    // An empty file is rejected too, so size 0 and any size above 49152 give kConfigUnreadable.
    if (size <= 0 || size > kMaxConfigSize) {
        engine.Log("Config file is outside of the allowed file size range.");
        engine.ReportFailure(4);
        return kConfigUnreadable;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!file.ReadAt(0, bytes.data(), bytes.size())) {
        engine.Log("Error reading from config file.");
        engine.ReportFailure(4);
        return kConfigUnreadable;
    }
    // The parser is a member pointer, so this one read path serves both ParseSetupConfig and
    // ParseEftposConfig; the wait text closes after it returns, whatever it returned.
    const int result = (this->*parser)(KelXmlMessage(std::move(bytes)));
    engine.CloseWaitMessage();
    return result;
}

int CConfigLoader::ParseSetupConfig(const KelXmlMessage& document) {
    // The path is the local .dat or the temporary download, whichever was read.
    engine.SetVariable("InstallConfig", configPath);
    const KelXmlMessage installer(document.GetElement("Installer", false));
    const double version = LeadingNumber(installer.GetAttribute("version"));
    // An exact comparison works because strtod gives exactly 2.0 for "2" or "2.0"; "2.1" or a
    // missing attribute is unsupported.
    if (version != 2.0) {
        engine.Log("Unsupported config version \"%0.1f\"", version);
        engine.ReportFailure(4);
        return kConfigUnsupportedVersion;
    }
    // The product name reaches the UI and the variables before the system check, so it is set even
    // when kConfigUnsupportedOs is returned.
    productName = installer.GetValue("ProductName", true);
    UIInterface* ui = engine.Ui();
    if (ui != nullptr) {
        ui->SetProductName(productName);
    }
    engine.SetVariable("ProductName", productName);

    if (!OperatingSystemSupported(KelXmlMessage(installer.GetValue("OperatingSystem", true)))) {
        return kConfigUnsupportedOs;
    }

    productVersion = installer.GetValue("Version", true);
    engine.SetVariable("ProductVersion", productVersion);
    engine.SetVariable("Version", productVersion);
    productKey = installer.GetValue("ProductKey", true);
    // The product's entry is one key below the list of installed programs: a name that would
    // reach another key could make the entry's actions change or delete that key instead.
    if (productKey.find('\\') != std::string::npos || productKey.size() > kMaxKeyName) {
        engine.Log("Product key \"%s\" is not a registry key name", productKey.c_str());
        engine.ReportFailure(4);
        return kConfigListFailed;
    }
    engine.SetVariable("ProductKey", productKey);

    const KelXmlMessage paths(installer.GetValue("SystemPaths", true));
    int position = 0;
    // Each pass handles the element NextElement names; the loop ends after the pass in which
    // position becomes -1, and pairs with an empty name or value are skipped.
    do {
        std::string name;
        paths.NextElement(position, name);
        const std::string value = paths.GetValue(name, true);
        if (!name.empty() && !value.empty()) {
            engine.SetVariable(name, value);
            engine.Log("Adding system path expansion: name='%s' value='%s'\n", name.c_str(),
                       value.c_str());
        }
    } while (position != -1);

    productSourceHost = installer.GetValue("SourceHost", true);
    productSourcePath = installer.GetValue("SourcePath", true);
    productSourceLocation = installer.GetValue("SourceLocation", true);
    engine.SetVariable("SourceHost", productSourceHost);
    engine.SetVariable("SourcePath", productSourcePath);
    engine.SetVariable("SourceLocation", productSourceLocation);

    // For an installed product, IsProductInstalled has already taken installDir from its registry
    // entry, so the configuration's InstallDir, expanded with the variables set above, is used
    // only for a new installation.
    if (!IsProductInstalled(productKey)) {
        installDir = engine.Expand(installer.GetValue("InstallDir", true));
    }
    if (ui != nullptr) {
        ui->SetInstallDir(installDir);
        // removeOnly is true for an installed product read from a local configuration, or whenever
        // the remove option is given.
        const bool removeOnly =
            (installed && !configDownloaded) || engine.CommandLine().HasOption("remove");
        ui->SetInstalledState(installed, removeOnly);
    }
    // The variable dump is logged before the Init list loads.
    engine.WriteLogLine(engine.DumpVariables());
    const KelXmlMessage init(installer.GetValue("Init", true));
    return LoadActionList(initSet, init, engine) ? kConfigOk : kConfigListFailed;
}

bool CConfigLoader::OperatingSystemSupported(const KelXmlMessage& requirement) const {
    // Only the NT platform passes; after that the running version must reach VerMajor.VerMinor, so
    // a requirement of 6.2 rejects 6.1 and accepts 10.0.
    if (osVersion.platformId != platform::kPlatformNt) {
        return false;
    }
    const auto major = static_cast<std::uint32_t>(requirement.GetIntValue("VerMajor"));
    const auto minor = static_cast<std::uint32_t>(requirement.GetIntValue("VerMinor"));
    return osVersion.major > major || (osVersion.major == major && osVersion.minor >= minor);
}

bool CConfigLoader::IsProductInstalled(const std::string& key) {
    platform::RegKey uninstall;
    platform::RegKey product;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, uninstall) != 0 ||
        uninstall.OpenSubKey(key, product) != 0) {
        return false;
    }
    std::string location;
    // A missing location, or one longer than 260 characters, counts as not installed.
    if (product.QueryString("InstallLocation", location) != 0 || location.size() > kMaxPath) {
        return false;
    }
    // On success, the lookup also records the location in installDir and sets installed.
    installDir = location;
    installed = true;
    return true;
}

bool CConfigLoader::IsSupportedOS(const KelXmlMessage& element) const {
    const std::uint32_t runningMajor = osVersion.major;
    const std::uint32_t runningMinor = osVersion.minor;
    // atoi turns a missing or non-numeric attribute into 0, and a major of 0 means that bound is
    // not checked.
    auto number = [](const KelXmlMessage& tag, const char* name) {
        return static_cast<std::uint32_t>(std::atoi(tag.GetAttribute(name).c_str()));
    };
    int position = 0;
    const KelXmlMessage lowest = element.GetChildElement("SupportedOSMin", position);
    if (!lowest.Text().empty()) {
        const std::uint32_t major = number(lowest, "major");
        const std::uint32_t minor = number(lowest, "minor");
        // Example: a minimum of 6.1 rejects 6.0 and any 5.x; a minor of 0 lets every minor of that
        // major pass.
        if (major != 0) {
            if (runningMajor < major) {
                return false;
            }
            if (minor != 0 && runningMajor == major && runningMinor < minor) {
                return false;
            }
        }
    }
    // The search for the maximum starts again at the first child.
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
    // Example: a maximum of 10.0 allows every 10.x and rejects 11, while a maximum of 6.1 rejects
    // 6.2.
    return !(minor != 0 && runningMajor == major && runningMinor > minor);
}

int CConfigLoader::ParseEftposConfig(const KelXmlMessage& document) {
    const KelXmlMessage configFile(document.GetElement("ConfigFile", false));
    const double version = LeadingNumber(configFile.GetAttribute("version"));
    if (version != 2.0) {
        engine.Log("Unsupported config version \"%0.1f\"", version);
        engine.ReportFailure(4);
        return kConfigUnsupportedVersion;
    }
    int position = 0;
    for (;;) {
        // Config elements are taken in order, and only the first whose app attribute is "setup",
        // in any case, is loaded.
        const KelXmlMessage config = configFile.GetChild("Config", position);
        // The list ends where no element is left; an empty one is only skipped.
        if (position < 0) {
            return kConfigListFailed;
        }
        if (platform::AsciiLower(config.GetAttribute("app")) != "setup") {
            continue;
        }
        // Remove loads only after Install has loaded, so an Install failure leaves removeSet
        // untouched.
        if (!LoadActionList(installSet, KelXmlMessage(config.GetValue("Install", true)), engine)) {
            return kConfigListFailed;
        }
        return LoadActionList(removeSet, KelXmlMessage(config.GetValue("Remove", true)), engine)
                   ? kConfigOk
                   : kConfigListFailed;
    }
}

bool CConfigLoader::LoadEftposConfig(platform::File& file) {
    // Only kConfigOk counts as loaded; every other result, an unsupported version included, gives
    // false.
    return ReadConfig(file, &CConfigLoader::ParseEftposConfig) == kConfigOk;
}

void CConfigLoader::ClearSets() {
    removeSet.Clear();
    installSet.Clear();
    initSet.Clear();
}

void CConfigLoader::DeleteDownloadedConfig() {
    if (configDownloaded) {
        // A local .dat file is never deleted; here configPath is the temporary download.
        platform::DeleteFile(configPath);
    }
}
