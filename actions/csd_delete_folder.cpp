// Removing an empty folder, and creating it again on rollback.
#include "actions/csd_delete_folder.h"

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "ui/string_table.h"
#include "xml/kel_xml_message.h"

bool CsdDeleteFolder::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    localPath = element.GetValue("LocalPath", true);
    if (localPath.empty()) {
        engine.Log("DeleteFolder: LocalPath missing/empty.");
        engine.ReportFailure(1);
        return false;
    }
    force = element.GetIntValue("Force") == 1;
    progressText = FormatMessageId(515, {localPath});
    set.actions.emplace_back(this);
    return true;
}

bool CsdDeleteFolder::Execute(IActionHost& engine) {
    if (skip) {
        return true;
    }
    const std::string path = engine.Expand(localPath);
    if (engine.ExpansionFailed()) {
        return false;
    }
    // The path is recorded only if something is there, so Rollback never creates a folder that did
    // not exist.
    if (platform::PathExists(path)) {
        Remember(engine, UndoFolderRemoved{path});
    }
    // A failed removal is only logged, and Execute still returns true. removed stays false, so
    // Rollback recreates nothing.
    removed = platform::RemoveDirectory(path);
    if (!removed) {
        engine.Log("Directory was not removed. Reason: %s", platform::SystemErrorText().c_str());
    }
    return true;
}

void CsdDeleteFolder::Rollback(IActionHost& /*engine*/) {
    if (skip) {
        return;
    }
    const auto* gone = Recalled<UndoFolderRemoved>();
    // Only the folder itself is created again, together with any missing parents; nothing that was
    // inside it comes back.
    if (removed && gone != nullptr) {
        platform::CreateFolderPath(gone->path);
    }
}
