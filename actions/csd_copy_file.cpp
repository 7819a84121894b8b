// Copying a file into place with a backup, restoring it on rollback, deleting it on commit.
#include "actions/csd_copy_file.h"

#include "actions/action_set.h"
#include "actions/download_file.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "platform/files/lz_expand.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// True only for the value 1; any other value gives false.
bool Flag(const KelXmlMessage& element, const char* name) {
    return element.GetIntValue(name) == 1;
}

}  // namespace

// The backup is deleted here unless KeepBackup was set. Rollback clears backupPath after
// restoring, so a restored file is not deleted. PutBackUserFiles runs last.
CsdCopyFile::~CsdCopyFile() {
    if (!backupPath.empty() && !keepBackup) {
        platform::ForceDelete(backupPath);
    }
    PutBackUserFiles();
}

bool CsdCopyFile::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    sourcePath = engine.Expand(element.GetValue("SourcePath", true));
    if (sourcePath.empty()) {
        engine.Log("CopyFile: SourcePath empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    return LoadCommon(element, set, engine);
}

bool CsdCopyFile::LoadFromDownload(const KelXmlMessage& element, ActionSet& set,
                                   IActionHost& engine, IDownloadFile& source) {
    sourcePath = source.SourcePath();
    if (sourcePath.empty()) {
        engine.Log("CopyFile: IDownloadFile::SourcePath empty.");
        engine.ReportFailure(1);
        return false;
    }
    return LoadCommon(element, set, engine);
}

bool CsdCopyFile::LoadCommon(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    destPath = engine.Expand(element.GetValue("DestPath", true));
    if (destPath.empty()) {
        engine.Log("CopyFile: DestPath empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    version = element.GetValue("Version", true);
    compressed = Flag(element, "Compressed");
    force = Flag(element, "Force");
    keepBackup = Flag(element, "KeepBackup");
    const platform::PathParts parts = platform::SplitPath(destPath);
    progressText = FormatMessageId(500, {parts.file, parts.folder});
    set.actions.emplace_back(this);
    return true;
}

bool CsdCopyFile::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    // During a removal nothing is copied, and setting skip makes Rollback only put back user
    // files.
    if (skip || engine.IsRemoving()) {
        skip = true;
        return true;
    }
    // The destination is expanded again when the action runs, and the result replaces destPath,
    // which Rollback and the destructor use afterwards.
    destPath = engine.Expand(destPath);
    const platform::PathParts parts = platform::SplitPath(destPath);

    // Unless Force is set, a destination that IsNewEnough accepts for Version is left as it is,
    // and skip keeps Rollback away from it.
    if (!force && IsNewEnough(version, destPath)) {
        skip = true;
        return true;
    }

    if (platform::FileExists(destPath)) {
        // For example, C:\App\a.dll is set aside as C:\App\a.dll.backup.
        backupPath = destPath + ".backup";
        if (!MakeRoom(engine, backupPath)) {
            engine.ShowMessage(FormatMessageId(330, {parts.file, platform::SystemErrorText()}),
                               kMbIconError);
            engine.ReportFailure(9);
            // Clearing backupPath and setting skip makes the destructor and Rollback leave the
            // destination alone.
            backupPath.clear();
            skip = true;
            return false;
        }
        // The set-aside is recorded before the move, so Reinstated can recover the backup path
        // from the undo records.
        Remember(engine, UndoFileSetAside{destPath, backupPath});
        if (!platform::MoveFile(destPath, backupPath)) {
            engine.ShowMessage(FormatMessageId(330, {parts.file, platform::SystemErrorText()}),
                               kMbIconError);
            engine.ReportFailure(9);
            backupPath.clear();
            skip = true;
            return false;
        }
    }

    if (!platform::PathExists(destPath)) {
        // Only a file this copy makes is deleted on rollback; what stood there before (a file
        // held open without sharing, a folder) is never taken for one.
        Remember(engine, UndoFileCreated{destPath});
    }
    const bool copied = compressed ? platform::LzCopy(sourcePath, destPath) >= 0
                                   : platform::CopyFile(sourcePath, destPath, false);
    if (!copied) {
        // The message must carry the copy's own reason, not what showing it leaves behind.
        const std::string reason = platform::SystemErrorText();
        engine.ShowMessage(FormatMessageId(331, {parts.file, parts.folder, reason}), kMbIconError);
        engine.ReportFailure(9);
        // skip stays false and backupPath stays set, so Rollback either restores the backup or
        // deletes the file this copy created.
        return false;
    }
    return true;
}

// Rebuilds destPath and backupPath from the undo records. With several records, the last one of
// each kind wins, and set-asides of user files are ignored. When there is only a created-file
// record, backupPath stays empty and Rollback deletes the destination.
void CsdCopyFile::Reinstated() {
    backupPath.clear();
    for (const auto& record : undoRecords) {
        if (const auto* aside = std::get_if<UndoFileSetAside>(&record); aside && !aside->userFile) {
            destPath = aside->path;
            backupPath = aside->asidePath;
        } else if (const auto* created = std::get_if<UndoFileCreated>(&record)) {
            destPath = created->path;
        }
    }
}

void CsdCopyFile::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        PutBackUserFiles();
        return;
    }
    if (backupPath.empty()) {
        if (Recalled<UndoFileCreated>() != nullptr) {
            platform::ForceDelete(destPath);
        }
        PutBackUserFiles();
        return;
    }
    // When the backup is gone, the new file stays in place and only warning 333 is shown.
    if (!platform::FileExists(backupPath)) {
        engine.ShowMessage(FormatMessageId(333, {destPath}), kMbIconWarning);
        return;
    }
    platform::ForceDelete(destPath);
    // If the backup cannot be moved back now, the system text is read first. The move is then
    // scheduled for the next reboot, replacing whatever stands at the destination.
    if (!platform::MoveFile(backupPath, destPath)) {
        const std::string reason = platform::SystemErrorText();
        platform::MoveFileEx(backupPath, destPath,
                             platform::kMoveReplaceExisting | platform::kMoveDelayUntilReboot);
        engine.ShowMessage(FormatMessageId(332, {destPath, reason}), kMbIconWarning);
    }
    // Cleared so the destructor does not delete the backup, which has been moved back or is
    // scheduled to be.
    backupPath.clear();
    PutBackUserFiles();
}
