// Shortcut actions: links written through the shell's link object, backups beside them,
// rollback from the kept facts, commit when the action set is cleared.
#include "actions/csd_shortcut_actions.h"

#include <memory>

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Joins folder and name with a backslash and adds the link extension. For example, folder C:\Menu
// and name App give C:\Menu\App.lnk.
std::string LinkFile(const std::string& folder, const std::string& name) {
    return folder + "\\" + name + ".lnk";
}

// The backup sits in the same folder as the link, for example C:\Menu\App.backup.lnk, so copying
// or moving between the two never leaves that folder.
std::string BackupFile(const std::string& folder, const std::string& name) {
    return folder + "\\" + name + ".backup.lnk";
}

// The reason for a failed link write: the Windows error the result carries, else the last one.
std::string ReasonFor(platform::HResult result) {
    const auto code = static_cast<std::uint32_t>(result);
    // A failure of the form 0x8007xxxx carries a Windows error in its low 16 bits, so 0x80070005
    // gives error 5. Any other failure falls back to the thread's last error.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        return platform::SystemErrorText(code & 0xFFFF);
    }
    return platform::SystemErrorText();
}

}  // namespace

platform::HResult WriteShortcut(IActionHost& engine, const std::string& file,
                                const std::string& target, const std::string& workingFolder,
                                const std::string& arguments) {
    std::unique_ptr<platform::ShellLink> link;
    platform::HResult result = platform::CreateShellLink(link);
    if (platform::Failed(result)) {
        engine.Log("Failed to CoCreateInstance(CLSID_ShellLink).");
        return result;
    }
    // The same persist interface loads the old link and saves the new one, so without it nothing
    // can be written.
    platform::IPersistFile* persist = link->QueryPersistFile();
    if (persist == nullptr) {
        engine.Log("Could not get IPersistFile from IShellLink.");
        return platform::kENoInterface;
    }
    if (platform::FileExists(file)) {
        // Whatever the link already holds and this does not set stays as it is. A link that
        // cannot be read is written anew.
        persist->Load(file, platform::kStgmReadWrite | platform::kStgmShareDenyWrite);
    }
    // An empty working folder or empty arguments leave whatever the loaded link already holds; on
    // a new link they stay unset. Nothing reaches disk before Save, so any failure up to that
    // point leaves the file as it was.
    if (!workingFolder.empty() &&
        platform::Failed(result = link->SetWorkingDirectory(workingFolder))) {
        engine.Log("Couldn't set startin folder.");
        return result;
    }
    if (!arguments.empty() && platform::Failed(result = link->SetArguments(arguments))) {
        engine.Log("Couldn't set argument.");
        return result;
    }
    // The target is always set, even on a loaded link, and it is set after the optional fields.
    if (platform::Failed(result = link->SetPath(target))) {
        engine.Log("Failed to set shortcut target path.");
        return result;
    }
    result = persist->Save(file, true);
    if (platform::Failed(result)) {
        engine.Log("Failed to save shortcut.");
    }
    return result;
}

// Deleting the backup makes the updated link final. The user's file that was moved aside to free
// the backup's name can only go back after the backup itself is gone, which is why the delete
// comes first.
CsdCreateShortcut::~CsdCreateShortcut() {
    if (!backupPath.empty()) {
        platform::ForceDelete(backupPath);
    }
    PutBackUserFiles();
}

// Folder, Name and Target are required and checked in that order, so only the first missing one is
// logged. StartIn and Arguments may be empty. Only a fully loaded action appends itself to the
// set's actions.
bool CsdCreateShortcut::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    folder = platform::TrimBlanks(element.GetValue("Folder", true));
    name = platform::TrimBlanks(element.GetValue("Name", true));
    target = platform::TrimBlanks(element.GetValue("Target", true));
    startIn = platform::TrimBlanks(element.GetValue("StartIn", true));
    arguments = platform::TrimBlanks(element.GetValue("Arguments", true));
    const char* missing = folder.empty()   ? "CreateShortcut: Folder missing/empty."
                          : name.empty()   ? "CreateShortcut: Name missing/empty."
                          : target.empty() ? "CreateShortcut: Target missing/empty."
                                           : nullptr;
    if (missing != nullptr) {
        engine.Log("%s", missing);
        engine.ReportFailure(1);
        return false;
    }
    // The progress text uses the unexpanded name and start-in folder.
    progressText = FormatMessageId(516, {name, startIn});
    set.actions.emplace_back(this);
    return true;
}

bool CsdCreateShortcut::Execute(IActionHost& engine) {
    // A skipped action changes nothing and counts as a success.
    if (skip) {
        return true;
    }
    // All five parameters are expanded before anything is checked, so one failed expansion fails
    // the action before any folder or file is touched.
    const std::string dir = engine.Expand(folder);
    const std::string linkName = engine.Expand(name);
    const std::string workingFolder = engine.Expand(startIn);
    const std::string args = engine.Expand(arguments);
    const std::string targetPath = engine.Expand(target);
    if (engine.ExpansionFailed()) {
        return false;
    }

    if (!platform::PathExists(dir)) {
        // The folder is recorded as created before it is made, so rollback can remove it even when
        // only part of the work below happens.
        Remember(engine, UndoFolderCreated{dir});
    }
    // folderExisted is set only when CreateDirectory reports that the folder already exists. On
    // success, or on any other error such as a missing parent, it stays false and CreateFolderPath
    // is tried, which can build the missing parents.
    if (!platform::CreateDirectory(dir) &&
        platform::GetLastError() == platform::kErrorAlreadyExists) {
        folderExisted = true;
    }
    if (!folderExisted && !platform::CreateFolderPath(dir)) {
        // If the folder still cannot be made, the user is asked. A yes ends the action as a
        // success with no link. Any other answer goes on, so the link write below fails and the
        // user is asked a second time.
        const auto question =
            engine.Ask(FormatMessageId(420, {dir, linkName, platform::SystemErrorText()}));
        question->Show();
        if (question->IsYes()) {
            return true;
        }
    }

    const std::string file = LinkFile(dir, linkName);
    if (platform::FileExists(file)) {
        // An existing link means an update. The link is copied, not moved, so it stays in place
        // and is then rewritten over the loaded content.
        shortcutExisted = true;
        backupPath = BackupFile(dir, linkName);
        // MakeRoom has to free the backup's name first. If it returns false, no backup is recorded
        // or made.
        bool copied = MakeRoom(engine, backupPath);
        if (copied) {
            // The copy is made whole under its name or not at all.
            Remember(engine, UndoFileSetAside{file, backupPath});
            // The false flag lets the copy overwrite the name that MakeRoom freed.
            copied = platform::CopyFile(file, backupPath, false);
        }
        if (!copied) {
            // Without a backup the updated link stays on rollback; the user's file goes back now.
            backupPath.clear();
            PutBackUserFiles();
        }
    } else {
        // A link that did not exist is recorded as created, so rollback deletes it.
        Remember(engine, UndoFileCreated{file});
    }

    const platform::HResult result = WriteShortcut(engine, file, targetPath, workingFolder, args);
    if (platform::Failed(result)) {
        // On a failed write the user is asked. A yes skips the link and reports success; otherwise
        // the run fails. In both cases the recorded facts stay, so rollback still restores the
        // backup or deletes the new file.
        const auto question = engine.Ask(FormatMessageId(421, {linkName, ReasonFor(result)}));
        question->Show();
        if (question->IsYes()) {
            return true;
        }
        engine.ReportFailure(9);
        return false;
    }
    return true;
}

void CsdCreateShortcut::Reinstated() {
    // The folder counts as existing unless a folder-created fact was kept.
    folderExisted = Recalled<UndoFolderCreated>() == nullptr;
    backupPath.clear();
    // The backup path comes from the last set-aside fact that is not a user's file; with no such
    // fact it stays empty.
    for (const auto* aside : RecalledAll<UndoFileSetAside>()) {
        if (!aside->userFile) {
            backupPath = aside->asidePath;
        }
    }
}

void CsdCreateShortcut::Rollback(IActionHost& /*engine*/) {
    if (skip) {
        return;
    }
    // Last fact first: the link, then the folder; a user's file of the backup's name goes back
    // once the backup is gone.
    for (auto it = undoRecords.rbegin(); it != undoRecords.rend(); ++it) {
        // A link this action created is deleted outright.
        if (const auto* created = std::get_if<UndoFileCreated>(&*it)) {
            platform::ForceDelete(created->path);
        } else if (const auto* aside = std::get_if<UndoFileSetAside>(&*it)) {
            // The link's backup: copied back over the updated link.
            if (!aside->userFile && aside->asidePath == backupPath &&
                platform::CopyFile(backupPath, aside->path, false) &&
                platform::ForceDelete(backupPath)) {
                // backupPath is cleared before the user's file returns to that same name.
                // Otherwise the destructor would later delete the restored user file. If the copy
                // back or the delete fails, the backup stays where it is.
                backupPath.clear();
                PutBackUserFiles();
            }
        } else if (const auto* made = std::get_if<UndoFolderCreated>(&*it)) {
            // Only when empty; parents made for it stay.
            if (!folderExisted) {
                platform::RemoveDirectory(made->path);
            }
        }
    }
}

// folder holds a path only when Execute moved a link from it. It is cleared when there was no link
// and again by rollback, so the folder is removed only after a committed delete.
CsdDeleteShortcut::~CsdDeleteShortcut() {
    if (!backupPath.empty()) {
        platform::ForceDelete(backupPath);
    }
    PutBackUserFiles();
    if (!folder.empty()) {
        // Goes only when the deleted link was its last entry.
        platform::RemoveDirectory(folder);
    }
}

// Folder and Name are required, Folder being checked first. Only a Force value of exactly 1 makes
// the action take part in a reinstall.
bool CsdDeleteShortcut::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    folder = platform::TrimBlanks(element.GetValue("Folder", true));
    name = platform::TrimBlanks(element.GetValue("Name", true));
    const char* missing = folder.empty() ? "DeleteShortcut: Folder missing/empty."
                          : name.empty() ? "DeleteShortcut: Name missing/empty."
                                         : nullptr;
    if (missing != nullptr) {
        engine.Log("%s", missing);
        engine.ReportFailure(1);
        return false;
    }
    force = element.GetIntValue("Force") == 1;
    progressText = FormatMessageId(517, {name});
    set.actions.emplace_back(this);
    return true;
}

bool CsdDeleteShortcut::Execute(IActionHost& engine) {
    if (skip) {
        return true;
    }
    const std::string dir = engine.Expand(folder);
    const std::string linkName = engine.Expand(name);
    if (engine.ExpansionFailed()) {
        return false;
    }
    const std::string file = LinkFile(dir, linkName);
    // A missing link is not an error. Clearing folder keeps the commit from removing a folder this
    // action never touched.
    if (!platform::FileExists(file)) {
        folder.clear();
        return true;
    }
    // From here on, folder holds the expanded path whose emptiness the destructor tests.
    folder = dir;
    const std::string backup = BackupFile(dir, linkName);
    // A file of the backup's name is the user's: it is moved aside, never deleted, and comes
    // back with the commit or the rollback.
    if (!MakeRoom(engine, backup)) {
        const std::string reason = platform::SystemErrorText();
        engine.Log("Could not delete existing backup file \"%s\". %s", backup.c_str(),
                   reason.c_str());
        engine.ReportFailure(1);
        return false;
    }
    // The fact is recorded before the move, so a move that did happen can always be undone.
    Remember(engine, UndoFileSetAside{file, backup});
    backupPath = backup;
    // The link is renamed rather than deleted, so rollback can move it back. On failure backupPath
    // is cleared before the user's file returns, so that the destructor does not delete that file.
    if (!platform::MoveFile(file, backupPath)) {
        const std::string reason = platform::SystemErrorText();
        engine.Log("Could not rename \"%s\" for deletion. %s", file.c_str(), reason.c_str());
        engine.ReportFailure(1);
        backupPath.clear();
        PutBackUserFiles();
        return false;
    }
    return true;
}

void CsdDeleteShortcut::Reinstated() {
    // Both fields are cleared first, so with no kept link fact the commit deletes nothing and
    // removes no folder.
    backupPath.clear();
    folder.clear();
    for (const auto* aside : RecalledAll<UndoFileSetAside>()) {
        if (!aside->userFile) {
            backupPath = aside->asidePath;
            // The folder to remove at commit is taken from the link's own path.
            folder = platform::FolderOf(aside->path);
        }
    }
}

void CsdDeleteShortcut::Rollback(IActionHost& /*engine*/) {
    if (skip) {
        return;
    }
    for (const auto* aside : RecalledAll<UndoFileSetAside>()) {
        // Only the backup this action made is moved back. Clearing backupPath keeps the destructor
        // from deleting the user's file that PutBackUserFiles returns to that name.
        if (!aside->userFile && aside->asidePath == backupPath &&
            platform::MoveFile(backupPath, aside->path)) {
            backupPath.clear();
        }
    }
    PutBackUserFiles();
    // The link is back: the commit removes no folder.
    folder.clear();
}
