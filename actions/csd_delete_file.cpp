// Deleting files: set aside in Execute, moved back on rollback, deleted on commit.
#include "actions/csd_delete_file.h"

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

// Deletes the set-aside copies that Rollback has not moved back. With three files and restored at
// 1, files[0] and files[1] are deleted. Where the aside path equals the path, the original file
// itself is deleted.
CsdDeleteFile::~CsdDeleteFile() {
    const auto files = SetAside();
    for (std::size_t i = 0; i + restored < files.size(); ++i) {
        platform::ForceDelete(files[i]->asidePath);
    }
    PutBackUserFiles();
}

// Keeps the order of the undo records, which Rollback walks backwards.
std::vector<const UndoFileSetAside*> CsdDeleteFile::SetAside() const {
    std::vector<const UndoFileSetAside*> files;
    for (const auto* aside : RecalledAll<UndoFileSetAside>()) {
        if (!aside->userFile) {
            files.push_back(aside);
        }
    }
    return files;
}

bool CsdDeleteFile::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    localPath = element.GetValue("LocalPath", true);
    if (localPath.empty()) {
        engine.Log("DeleteFile: LocalPath empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    force = element.GetIntValue("Force") == 1;
    const platform::PathParts parts = platform::SplitPath(localPath);
    progressText = FormatMessageId(503, {parts.file, parts.folder});
    set.actions.emplace_back(this);
    return true;
}

bool CsdDeleteFile::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string pattern = engine.Expand(localPath);
    if (engine.ExpansionFailed()) {
        return false;
    }
    // The found names carry no folder, so the prefix up to and including the last backslash is put
    // back in front. For example, C:\Logs\*.txt and a.txt give C:\Logs\a.txt, which is set aside
    // as C:\Logs\a.txt.deleted.
    const auto slash = pattern.find_last_of('\\');
    const std::string prefix =
        slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);

    platform::FindData found;
    auto search = platform::FindHandle::First(pattern, found);
    // A pattern with no match is not a failure.
    if (!search) {
        return true;
    }
    do {
        // Folders that match the pattern are not touched.
        if ((found.attributes & platform::kAttrDirectory) != 0) {
            continue;
        }
        const std::string path = prefix + found.name;
        const std::string asidePath = path + ".deleted";
        // When MakeRoom fails, no move is tried and only the fallback record below is made.
        bool moved = MakeRoom(engine, asidePath);
        if (moved) {
            Remember(engine, UndoFileSetAside{path, asidePath});
            moved = platform::MoveFile(path, asidePath);
        }
        if (!moved) {
            const std::string reason = platform::SystemErrorText();
            engine.ShowMessage(FormatMessageId(400, {path, reason}), kMbIconWarning);
            // The commit deletes the file itself, at the latest at the next reboot.
            Remember(engine, UndoFileSetAside{path, path});
        }
    } while (search->Next(found));
    return true;
}

void CsdDeleteFile::Rollback(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return;
    }
    const auto files = SetAside();
    // Files go back in the reverse of the order they were set aside. restored counts each one, so
    // the destructor skips it and a second Rollback starts where this one stopped.
    for (; restored < files.size(); ++restored) {
        const UndoFileSetAside& file = *files[files.size() - 1 - restored];
        // Equal paths mean the file never moved, so there is nothing to move back.
        if (file.asidePath != file.path) {
            platform::MoveFile(file.asidePath, file.path);
        }
    }
    PutBackUserFiles();
}
