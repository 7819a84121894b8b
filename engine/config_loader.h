// The configuration loader: finds, downloads and reads the setup configuration and the terminal's
// EFTPOS configuration, checks them, and keeps what they say: the product facts and the three
// action sets.
#pragma once

#include <string>

#include "actions/action_set.h"
#include "platform/registry/computer.h"

class IEngineHost;
class KelXmlMessage;
namespace platform {
class File;
}

// Results of loading a configuration.
enum ConfigResult : int {
    kConfigOk = 0,
    kConfigUnsupportedVersion = 1,
    kConfigUnsupportedOs = 2,
    kConfigListFailed = 3,
    kConfigNoLocalFile = 3,
    kConfigUnreadable = 4,
    kConfigDownloadFailed = 5,
};

class CConfigLoader {
public:
    // The host logs, shows, sets variables and is handed to the actions as they load.
    explicit CConfigLoader(IEngineHost& holder) : engine(holder) {}
    CConfigLoader(const CConfigLoader&) = delete;
    CConfigLoader& operator=(const CConfigLoader&) = delete;

    // Takes the configuration's names from the command line of the program at programPath: the
    // setup configuration the server is asked for, and the named configuration's name.
    void ReadNames(const std::string& programPath);

    // The setup configuration beside the program ("<program>.dat"), else the one the server
    // gives for this program; a kConfig… result.
    int LoadSetupConfig();

    using ConfigParser = int (CConfigLoader::*)(const KelXmlMessage& document);
    bool BuildConfigUrl(std::string& url, const std::string& name, bool useProgramName);
    int DownloadConfig(const std::string& url, ConfigParser parser);
    int LoadConfigFile(const std::string& path, ConfigParser parser);
    int ReadConfig(platform::File& file, ConfigParser parser);
    int ParseSetupConfig(const KelXmlMessage& document);
    int ParseEftposConfig(const KelXmlMessage& document);
    // Loads the Install and Remove sets from a terminal's configuration read from the open file.
    bool LoadEftposConfig(platform::File& file);
    bool IsProductInstalled(const std::string& key);
    // Whether the running Windows version lies within the element's supported range.
    bool IsSupportedOS(const KelXmlMessage& element) const;

    // The product facts.
    const std::string& ProductName() const { return productName; }
    bool Installed() const { return installed; }
    const std::string& InstallDir() const { return installDir; }
    // The folder the user chose, when a run starts.
    void SetInstallDir(std::string folder) { installDir = std::move(folder); }
    const std::string& SetupName() const { return setupName; }
    const std::string& ConfigName() const { return configName; }
    void SetConfigName(std::string name) { configName = std::move(name); }
    bool NamedMode() const { return namedMode; }

    // The "Init" list of the setup configuration, and the "Install" and "Remove" lists of the
    // terminal's configuration.
    ActionSet& InitSet() { return initSet; }
    ActionSet& InstallSet() { return installSet; }
    ActionSet& RemoveSet() { return removeSet; }
    // Deletes the actions, which commits them: the remove list first, the init list last.
    void ClearSets();
    // Deletes the setup configuration when it was downloaded into a temporary file.
    void DeleteDownloadedConfig();

private:
    bool OperatingSystemSupported(const KelXmlMessage& requirement) const;

    IEngineHost& engine;
    std::string configPath;
    bool configDownloaded = false;
    std::string productName;
    std::string productVersion;
    std::string productKey;
    std::string installDir;
    std::string configName;
    std::string setupName = "setup";
    std::string productSourceHost;
    std::string productSourcePath;
    std::string productSourceLocation;
    bool namedMode = false;
    bool installed = false;
    platform::OsVersion osVersion = platform::GetOsVersion();
    ActionSet initSet;
    ActionSet installSet;
    ActionSet removeSet;
};
