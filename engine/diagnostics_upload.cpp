// The diagnostic bundle: after a failed installation, the system report and a copy of the
// installation log packed into one archive beside the log, and uploaded to the maker's service.
#include <memory>
#include <string>

#include "diagnostics/sys_info_report.h"
#include "diagnostics/zip_archive.h"
#include "engine/installer.h"
#include "net/http_connect.h"
#include "platform/files/file_ops.h"

namespace {

constexpr const char* kSetupVersion = "1.2.6.0";
constexpr std::uint32_t kReportTimeoutMs = 30000;

// The log's folder with its separator, where the bundle's files go. A host path ("/tmp/x.txt")
// separates with slashes, a Windows path with backslashes; a bare file name lies in the current
// folder.
std::string BundleFolder(const std::string& logPath) {
    const auto separator = logPath.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : logPath.substr(0, separator + 1);
}

}  // namespace

void CInstaller::GenerateDiagnostics() {
    ShowWaitText("Generating diagnostic information, please wait...");
    std::string error;
    std::string reason;
    const std::string folder = BundleFolder(logPath);
    const std::string archivePath = folder + "Marnock.zip";
    std::unique_ptr<CSysInfoReport> report;
    ZipArchivePtr archive = ZipCreate(archivePath, nullptr);
    if (!archive) {
        error = "Failed to create diagnostic info archive";
    } else {
        report = std::make_unique<CSysInfoReport>(*this);
        const std::string reportPath = folder + "MKSysInfo.txt";
        bool reportAdded = false;
        if (!report->Start(reportPath)) {
            error = "System information report generation failed";
        } else if (report->WaitForCompletion(kReportTimeoutMs)) {
            if (ZipAddFile(archive.get(), "MKSysInfo.txt", reportPath) != kZipOk) {
                error = "Failed to add MKSysInfo.txt to zip file";
            } else {
                reportAdded = true;
            }
        } else {
            const std::string status = report->Status();
            error = status.empty() ? "System information report generation timeout" : status;
        }
        if (!reportAdded) {
            WriteLogLine(error);
            error.clear();
        }

        // The log stays open for writing, so a copy of it goes into the archive.
        bool logAdded = false;
        const std::string copy = platform::GetTempFileName(folder.empty() ? "./" : folder, "MK", 0);
        if (!copy.empty() && platform::CopyFile(logPath, copy, false)) {
            if (ZipAddFile(archive.get(), "Marnock.txt", copy) != kZipOk) {
                error = "Failed to add Marnock.txt to zip file";
            } else {
                logAdded = true;
            }
        } else {
            error = "Failed to copy installer log file";
        }

        ZipClose(std::move(archive));
        if (reportAdded || logAdded) {
            std::string url;
            loader.BuildConfigUrl(url, "failed", true);
            Log("Opening HTTP connection for POST");
            CHttpConnect request(true);
            const bool sent = request.OpenRequest(url, CHttpConnect::kPost) &&
                              request.AddFormField("setupVersion", kSetupVersion) &&
                              request.AddFormField("computerName", ComputerName()) &&
                              request.AddFileField("InstallInfo", archivePath,
                                                   std::string("application/octet-stream")) &&
                              request.SendRequest();
            error = (sent ? "POST of diagnostic info successful: url='"
                          : "Failed to POST diagnostic info: url='") +
                    url + "'";
            if (!sent) {
                // Why it failed, for whoever reads the log after the line above.
                reason = request.LastErrorText();
            }
        } else {
            error.clear();
        }
    }
    report.reset();
    CloseWaitMessage();
    if (!error.empty()) {
        WriteLogLine(error);
    }
    if (!reason.empty()) {
        WriteLogLine(reason);
    }
    WriteLogLine("GenerateDiagInfo finishing");
}
