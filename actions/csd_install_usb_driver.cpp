// The USB-to-serial adapter driver: version test, download, installation program, long wait.
#include "actions/csd_install_usb_driver.h"

#include <strings.h>
#include <atomic>
#include <charconv>

#include "actions/action_set.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "net/http_connect.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/processes/process.h"
#include "platform/registry/computer.h"
#include "platform/registry/registry.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Atomic so the test setter and Execute can touch it from different threads. It starts at the
// ten-minute default.
std::atomic<std::uint32_t> waitTimeoutMs{CsdInstallUsbDriver::kWaitTimeoutMs};

// The ImagePath value under this service key names the installed driver file.
constexpr char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Services\\Ser2pl";
// The adapters of that terminal maker carry another chip, with its own driver.
constexpr char kIngenicoDriverKey[] = "SYSTEM\\CurrentControlSet\\Services\\slabser";
// Compared without regard to case against the start of ImagePath.
constexpr char kSystem32Prefix[] = "system32\\";
// The limit counts a terminator, so the command line keeps at most 1023 characters.
constexpr std::size_t kCommandLineChars = 1024;

// Writes the value in lowercase hex with no prefix, e.g. 0x1f04 gives "1f04" and 0 gives "0". The
// buffer holds two digits per byte plus a spare.
std::string Hex(std::uintptr_t value) {
    char digits[2 * sizeof value + 1] = {};
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, value, 16);
    return std::string(digits, result.ptr);
}

}  // namespace

void CsdInstallUsbDriver::SetWaitTimeoutForTests(std::uint32_t timeoutMs) {
    waitTimeoutMs = timeoutMs;
}

CsdInstallUsbDriver::~CsdInstallUsbDriver() {
    if (!localPath.empty()) {
        platform::DeleteFile(localPath);
    }
}

// Fails only on an empty SourceUri. An unsupported OS marks the action skipped but still loads it.
// The temp file for the download is made here, and the destructor deletes it.
bool CsdInstallUsbDriver::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    sourceUri = engine.Expand(element.GetValue("SourceUri", true));
    if (sourceUri.empty()) {
        engine.Log("InstallUsbDriver: SourceUri empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    engine.Log("Downloading and installing USB driver: url='%s'", sourceUri.c_str());
    version = element.GetValue("Version", true);
    localPath = CreateRecordedTempFile(engine);
    progressText = LoadString(510);
    if (!engine.IsSupportedOS(element)) {
        skip = true;
    }
    set.earlyActions.emplace(set.earlyActions.begin(), this);
    return true;
}

std::string CsdInstallUsbDriver::InstalledDriverFile(IActionHost& engine) const {
    // A source URL carrying the other maker's name selects that maker's driver key.
    const bool ingenico = sourceUri.find("Ingenico") != std::string::npos;
    platform::RegKey key;
    std::string path;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine,
                               ingenico ? kIngenicoDriverKey : kDriverKey, key) != 0 ||
        key.QueryString("ImagePath", path) != 0) {
        return {};
    }
    // Example: "System32\\drivers\\x.sys" becomes the expansion of "%WinSysDir%\\drivers\\x.sys".
    // Any other path is returned as stored.
    const std::size_t prefix = sizeof kSystem32Prefix - 1;
    if (path.size() >= prefix && strncasecmp(path.c_str(), kSystem32Prefix, prefix) == 0) {
        path = engine.Expand("%WinSysDir%\\" + path.substr(prefix));
    }
    return path;
}

// Returns true with nothing done when skipped, removing, on an OS with major version below 5, or
// when IsNewEnough accepts the installed file.
bool CsdInstallUsbDriver::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip || engine.IsRemoving()) {
        return true;
    }
    if (platform::GetOsVersion().major < 5) {
        return true;
    }
    if (IsNewEnough(version, InstalledDriverFile(engine))) {
        return true;
    }

    platform::File target;
    if (!target.Open(localPath, platform::kAccessWrite, platform::Creation::kCreateAlways,
                     platform::kShareRead, platform::kAttrTemporary)) {
        const std::uint32_t code = platform::GetLastError();
        const std::string reason =
            platform::SystemErrorText(code) + " (error " + std::to_string(code) + ")";
        engine.ShowMessage(FormatMessageId(361, {reason}), kMbIconError);
        engine.ReportFailure(1);
        return false;
    }
    CHttpConnect request(true);
    const bool downloaded = request.DownloadToFile(sourceUri, target);
    // The download handle is closed before the downloaded file is run.
    target.Close();
    if (!downloaded) {
        engine.ShowMessage(FormatMessageId(370, {request.LastErrorText()}), kMbIconError);
        engine.ReportFailure(5);
        return false;
    }

    // The window handle is passed in hex, e.g. "/hwnd:1f04".
    std::string commandLine = "\"" + localPath + "\" /hwnd:" + Hex(engine.GetWindowHandle());
    if (commandLine.size() > kCommandLineChars - 1) {
        commandLine.resize(kCommandLineChars - 1);
    }
    platform::ProcessInformation process;
    if (!platform::CreateProcess(localPath, commandLine, true, platform::kCreateNewProcessGroup, {},
                                 platform::StartupInfo{}, process)) {
        const std::string reason = platform::SystemErrorText();
        engine.ShowMessage(FormatMessageId(371, {reason}), kMbIconError);
        engine.ReportFailure(8);
        return false;
    }
    // A program still running after the wait is warned about and terminated. Either way Execute
    // returns true.
    if (process.process.Wait(waitTimeoutMs.load()) == platform::kWaitTimeout) {
        engine.ShowMessageId(372, kMbIconWarning);
        process.process.Terminate(258);
    }
    process.process.Close();
    return true;
}
