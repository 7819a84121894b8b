// Downloading a file into a temporary file, which the companion copy installs.
#include "actions/csd_download_file.h"

#include <memory>

#include "actions/action_set.h"
#include "actions/csd_copy_file.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "net/http_connect.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

CsdDownloadFile::~CsdDownloadFile() {
    if (!localPath.empty()) {
        platform::DeleteFile(localPath);
    }
}

bool CsdDownloadFile::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    sourceUri = element.GetValue("SourceUri", true);
    if (sourceUri.empty()) {
        engine.Log("DownloadFile: SourceUri empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    localPath = CreateRecordedTempFile(engine);
    destPath = element.GetValue("DestPath", true);
    version = element.GetValue("Version", true);
    force = element.GetIntValue("Force") == 1;
    progressText = FormatMessageId(505, {platform::SplitPath(destPath).file});

    auto companion = std::make_unique<CsdCopyFile>();
    if (!companion->LoadFromDownload(element, set, engine, *this)) {
        return false;
    }
    // The companion has put itself into the set's list, which owns it from now on.
    copy = companion.release();
    set.earlyActions.emplace_back(this);
    return true;
}

bool CsdDownloadFile::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string url = engine.Expand(sourceUri);
    const std::string destination = engine.Expand(destPath);
    if (engine.ExpansionFailed()) {
        return false;
    }
    if (!force && IsNewEnough(version, destination)) {
        copy->SetSkip(true);
        return true;
    }
    platform::File target;
    if (!target.Open(localPath, platform::kAccessWrite, platform::Creation::kCreateAlways,
                     platform::kShareRead, platform::kAttrTemporary)) {
        engine.ShowMessage(FormatMessageId(361, {platform::SystemErrorText()}), kMbIconError);
        engine.ReportFailure(1);
        return false;
    }
    CHttpConnect request(true);
    const bool downloaded = request.DownloadToFile(url, target);
    target.Close();
    if (!downloaded) {
        // Nothing of a failed download is kept: the request has cut off what arrived, and the
        // temporary file goes now rather than when the set is cleared, giving back its space
        // (on a full disk, what the rollback may need).
        platform::DeleteFile(localPath);
        engine.ShowMessage(
            FormatMessageId(360, {platform::SplitPath(destPath).file, request.LastErrorText()}),
            kMbIconError);
        engine.ReportFailure(5);
        return false;
    }
    return true;
}
