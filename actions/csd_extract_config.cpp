// Generating the payment software's configuration files, with backups, and the reload flag.
#include "actions/csd_extract_config.h"

#include <cctype>
#include <memory>

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Execute reads the whole product configuration into memory. A file of 0 bytes, or larger than
// this many (64 KiB), is refused before any read.
constexpr std::int64_t kMaxProductConfigSize = 65536;

// Execute creates this flag file in the install directory. Rollback deletes it only when Execute
// was the one that made it.
std::string ResetFlagPath(IActionHost& engine) {
    return engine.Expand("%InstallDir%\\RESETSLOT.TXT");
}

}  // namespace

// Reads nothing from the element. It only sets the progress text and appends itself to the set's
// ordinary actions.
bool CsdFlagReloadConfig::Load(const KelXmlMessage& /*element*/, ActionSet& set,
                               IActionHost& /*engine*/) {
    progressText = LoadString(514);
    set.actions.emplace_back(this);
    return true;
}

// Always returns true: a flag that cannot be created is only logged, and the install goes on
// without it.
bool CsdFlagReloadConfig::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string path = ResetFlagPath(engine);
    // A flag that is already there is left as it is by the open, and stays on rollback.
    const bool existed = platform::PathExists(path);
    // The creation is recorded before the open is tried, so the record exists however the open
    // ends. Rollback still requires flagCreated as well.
    if (!existed) {
        Remember(engine, UndoFileCreated{path});
    }
    engine.Log("FlagReloadConfig: Creating reload config flag '%s'", path.c_str());
    platform::File flag;
    if (!flag.Open(path, platform::kAccessWrite, platform::Creation::kOpenAlways,
                   platform::kShareNone)) {
        engine.Log("FlagReloadConfig: Failed to create reload config flag '%s' error='%s'",
                   path.c_str(), platform::SystemErrorText().c_str());
        return true;
    }
    engine.Log("FlagReloadConfig: Created reload config flag '%s'", path.c_str());
    // Set only when this call opened the file and nothing stood there before. After a failed open
    // it stays false, so Rollback leaves the path alone even though a record exists.
    flagCreated = !existed;
    return true;
}

void CsdFlagReloadConfig::Rollback(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    const auto* created = Recalled<UndoFileCreated>();
    // Both flagCreated (from Execute, or from Reinstated through the record) and a recalled
    // creation record are needed before the flag is deleted.
    if (!skip && flagCreated && created != nullptr) {
        platform::ForceDelete(created->path);
    }
}

// Rollback clears backupPath for each backup it moves back, so only backups still standing aside
// are deleted here. The user files are then put back as Rollback would.
CsdExtractConfig::~CsdExtractConfig() {
    for (const auto& file : generatedFiles) {
        if (!file.backupPath.empty()) {
            platform::DeleteFile(file.backupPath);
        }
    }
    PutBackUserFiles();
}

// The flag's Load appends the flag to the set first, and this action is appended after it. In set
// order the flag therefore comes right before the extraction.
bool CsdExtractConfig::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    progressText = LoadString(504);
    auto flag = std::make_unique<CsdFlagReloadConfig>();
    if (!flag->Load(element, set, engine)) {
        return false;
    }
    // The flag action has put itself into the set, which owns it from now on.
    flag.release();
    set.actions.emplace_back(this);
    return true;
}

bool CsdExtractConfig::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    // An empty expansion means the product configuration path is unset. That is a failure, not a
    // skip.
    const std::string configPath = engine.Expand("%ProductConfig%");
    if (configPath.empty()) {
        engine.Log("ExtractConfig: Product configuration file is not set.");
        return false;
    }
    platform::File file;
    if (!file.Open(configPath, platform::kAccessRead, platform::Creation::kOpenExisting,
                   platform::kShareRead)) {
        engine.Log("ExtractConfig: Unable to open product configuration file. %s",
                   platform::SystemErrorText().c_str());
        return false;
    }
    // Example: a 70000-byte file fails here, and so does an empty one. A 1500-byte file gets a
    // 1500-byte buffer.
    const std::int64_t size = file.Size();
    if (size <= 0 || size > kMaxProductConfigSize) {
        engine.Log("ExtractConfig: Config file too large or empty (size is %ld bytes).",
                   static_cast<long>(size));
        return false;
    }
    // Seeking to byte 0 makes the read start at the first byte, whatever position the handle has.
    if (!file.Seek(0)) {
        engine.Log("ExtractConfig: Failed to return to start of config file.");
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t read = 0;
    // A short read is a failure. For example, 1200 read of 1500 logs both numbers and returns
    // false.
    if (!file.Read(bytes.data(), bytes.size(), &read) || read != bytes.size()) {
        engine.Log("ExtractConfig: Error reading config file. Only read %ld of %ld bytes.",
                   static_cast<long>(read), static_cast<long>(size));
        return false;
    }
    file.Close();
    // The document ends at the first NUL, as a C string would.
    bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
    // The text is moved into the message, so bytes must not be read after this.
    const KelXmlMessage document(std::move(bytes));

    // FileSections only lists what to generate. ExpandConfig looks up each Config element in the
    // whole document, not inside the section.
    const KelXmlMessage sections(document.GetValue("FileSections", true));
    int position = 0;
    for (;;) {
        // GetChild moves position on to the next Section, and leaves it negative when none is
        // left.
        const KelXmlMessage section = sections.GetChild("Section", position);
        // The list ends where no element is left; an empty one is only skipped.
        if (position < 0) {
            return true;
        }
        // Each section's trimmed text is parsed as its own message for ExpandConfig. The first
        // section that fails ends Execute with false, and files already written stay recorded for
        // Rollback.
        const KelXmlMessage trimmed(platform::TrimBlanks(section.Text()));
        if (!trimmed.Text().empty() && !ExpandConfig(engine, document, trimmed)) {
            return false;
        }
    }
}

// Returns true without writing when App or File is missing. Otherwise it writes the first Config
// whose app attribute matches, and returns false when none matches.
bool CsdExtractConfig::ExpandConfig(IActionHost& engine, const KelXmlMessage& document,
                                    const KelXmlMessage& section) {
    const std::string app =
        platform::AsciiLower(platform::TrimBlanks(section.GetValue("App", true)));
    if (app.empty()) {
        engine.Log("ExpandConfig: Section missing 'App' directive. Section will be skipped.");
        return true;
    }
    // File is expanded before trimming, so variables in it resolve to the target path.
    const std::string path = platform::TrimBlanks(engine.Expand(section.GetValue("File", true)));
    if (path.empty()) {
        engine.Log(
            "ExpandConfig: Section missing 'File' directive for application '%s'. Section will "
            "be skipped.",
            app.c_str());
        return true;
    }
    int position = 0;
    for (;;) {
        const KelXmlMessage config = document.GetChild("Config", position);
        if (position < 0) {
            engine.Log("ExtractConfig: Could not locate configuration for '%s'.", app.c_str());
            return false;
        }
        // Both sides are trimmed and lower-cased: an App of " PinPad " matches app="pinpad".
        if (platform::AsciiLower(platform::TrimBlanks(config.GetAttribute("app"))) == app) {
            // The Config's trimmed text is wrapped into a document of its own. For example, text x
            // becomes "<xml x" followed by CRLF and "</xml>".
            return WriteGeneratedFile(engine, path,
                                      "<xml " + platform::TrimBlanks(config.Text()) + "\r\n</xml>");
        }
    }
}

bool CsdExtractConfig::WriteGeneratedFile(IActionHost& engine, const std::string& path,
                                          const std::string& text) {
    engine.Log("Creating configuration file \"%s\"...", path.c_str());
    // The entry is added before anything on disk changes, so Rollback knows this path even if a
    // later step fails.
    generatedFiles.push_back({path, {}});
    GeneratedFile& entry = generatedFiles.back();
    if (platform::FileExists(path)) {
        // An existing file is set aside under the same name plus ".backup", e.g. app.cfg goes to
        // app.cfg.backup. MakeRoom must succeed before the set-aside is recorded and the move is
        // tried.
        entry.backupPath = path + ".backup";
        const bool room = MakeRoom(engine, entry.backupPath);
        if (room) {
            Remember(engine, UndoFileSetAside{path, entry.backupPath});
        }
        if (!room || !platform::MoveFile(path, entry.backupPath)) {
            const std::string reason = platform::SystemErrorText();
            engine.ShowMessage(FormatMessageId(430, {path, reason}), kMbIconError);
            // The backup path is cleared on failure. Since created is still false, Rollback and
            // the destructor then leave both the original file and the backup name untouched.
            entry.backupPath.clear();
            return false;
        }
    }
    // After a successful move nothing stands at the path. A replaced file is therefore marked
    // created as well as having a backup.
    if (!platform::PathExists(path)) {
        entry.created = true;
        Remember(engine, UndoFileCreated{path});
    }
    platform::File file;
    // kCreateAlways truncates any file at the path, so the generated text is the whole content.
    if (!file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways,
                   platform::kShareNone) ||
        !file.Write(text)) {
        const std::string reason = platform::SystemErrorText();
        engine.ShowMessage(FormatMessageId(431, {path, reason}), kMbIconError);
        return false;
    }
    return true;
}

// Rebuilds generatedFiles from the undo records. Set-aside records that are not user files give
// backups, creation records set created, and records for one path merge into a single entry
// through entryFor.
void CsdExtractConfig::Reinstated() {
    generatedFiles.clear();
    const auto entryFor = [this](const std::string& path) -> GeneratedFile& {
        for (auto& file : generatedFiles) {
            if (file.path == path) {
                return file;
            }
        }
        // emplace_back returns a reference to the new entry, so the caller can set its fields.
        return generatedFiles.emplace_back(GeneratedFile{path, {}});
    };
    for (const auto& record : undoRecords) {
        if (const auto* aside = std::get_if<UndoFileSetAside>(&record); aside && !aside->userFile) {
            entryFor(aside->path).backupPath = aside->asidePath;
        } else if (const auto* created = std::get_if<UndoFileCreated>(&record)) {
            entryFor(created->path).created = true;
        }
    }
}

void CsdExtractConfig::Rollback(IActionHost& engine) {
    // Newest first, so files are restored in the reverse of the order they were written.
    for (auto it = generatedFiles.rbegin(); it != generatedFiles.rend(); ++it) {
        // Only a file this action wrote goes: one it replaced, or one it made where none stood.
        if (it->created || !it->backupPath.empty()) {
            platform::DeleteFile(it->path);
        }
        if (it->backupPath.empty()) {
            continue;
        }
        // A backup that has vanished cannot be restored. The user is warned, and the path stays
        // deleted.
        if (!platform::FileExists(it->backupPath)) {
            engine.ShowMessage(FormatMessageId(432, {it->path}), kMbIconWarning);
            continue;
        }
        // When the plain move fails, the move is queued to replace the file at the next reboot.
        // The reason shown is read before that second call.
        if (!platform::MoveFile(it->backupPath, it->path)) {
            const std::string reason = platform::SystemErrorText();
            platform::MoveFileEx(it->backupPath, it->path,
                                 platform::kMoveReplaceExisting | platform::kMoveDelayUntilReboot);
            engine.ShowMessage(FormatMessageId(433, {it->path, reason}), kMbIconWarning);
        }
        // Cleared so the destructor does not delete a backup that is now the restored file, or one
        // still waiting for the reboot move.
        it->backupPath.clear();
    }
    // User files are handled after all generated files have been undone.
    PutBackUserFiles();
}
