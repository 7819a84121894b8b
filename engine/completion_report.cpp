// Sending the completion report: what the run did and how it ended, to the maker's service.
#include <cstdio>

#include "engine/install_complete.h"
#include "engine/installer.h"
#include "net/deployment_settings.h"
#include "net/http_connect.h"
#include "ui/string_table.h"

namespace {

constexpr const char* kSetupVersion = "1.2.6.0";

}  // namespace

bool CInstallComplete::Report(CInstaller& engine, bool success) {
    // The report always goes to the maker's own host, whatever server the run was pointed at.
    const std::string host = LoadString(104) + "." + LoadDeploymentSettings().domain;
    const std::string url = FormatMessageId(209, {host});

    CHttpConnect request(true);
    if (!request.OpenRequest(url, CHttpConnect::kPost)) {
        return false;
    }
    char reco[16];
    std::snprintf(reco, sizeof reco, "S%X", static_cast<unsigned>(failureCode_));
    request.AddFormField("reco", reco);
    request.AddFormField("success", success ? "1" : "0");
    request.AddFormField("action", actionWord_);
    request.AddFormField("productName", engine.Expand("%ProductName%"));
    request.AddFormField("productVersion", engine.Expand("%ProductVersion%"));
    request.AddFormField("setupVersion", kSetupVersion);
    request.AddFormField("computerName", engine.ComputerName());
    if (!lastError_.empty()) {
        request.AddFormField("lastError", lastError_);
    }
    const std::string serialNo = engine.Expand("%serialNo%");
    if (serialNo.empty() || serialNo.front() != '%') {
        request.AddFormField("serialNo", serialNo);
        request.AddFormField("accessKey", engine.Expand("%accessKey%"));
    }
    return request.SendRequest();
}
