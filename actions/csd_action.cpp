// The abstract installer action and the action lock.
#include "actions/csd_action.h"

#include "host/action_host.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"

std::recursive_mutex& ActionLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool CsdAction::SetSkip(bool value) {
    const bool previous = skip;
    skip = value;
    return previous;
}

bool CsdAction::Load(const KelXmlMessage& /*element*/, ActionSet& /*set*/,
                     IActionHost& /*engine*/) {
    return false;
}

bool CsdAction::Execute(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    return true;
}

void CsdAction::Remember(IActionHost& engine, UndoRecord record) {
    undoRecords.push_back(std::move(record));
    engine.RecordUndo(*this, undoRecords.back());
}

bool CsdAction::MakeRoom(IActionHost& engine, const std::string& reservedPath) {
    if (!platform::PathExists(reservedPath)) {
        return true;
    }
    UndoFileSetAside aside{reservedPath, platform::FreeAsideName(reservedPath), true};
    Remember(engine, aside);
    return platform::MoveFile(aside.path, aside.asidePath);
}

namespace {

// Whether a file set aside was really moved: its name beside was free when the action chose it,
// so a file there now is the one moved, unless it is a user's own file under that name which a
// set-aside of the user's file (moved away first) shows was put back or never moved.
bool SetAsideTookEffect(const UndoFileSetAside& aside, const std::vector<UndoRecord>& records) {
    if (aside.asidePath == aside.path) {
        return true;
    }
    if (!platform::PathExists(aside.asidePath)) {
        return false;
    }
    if (aside.userFile) {
        return true;
    }
    for (const auto& record : records) {
        const auto* user = std::get_if<UndoFileSetAside>(&record);
        if (user != nullptr && user->userFile && user->path == aside.asidePath &&
            !platform::PathExists(user->asidePath)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CsdAction::Reinstate(std::vector<UndoRecord> records) {
    undoRecords.clear();
    for (const auto& record : records) {
        const auto* aside = std::get_if<UndoFileSetAside>(&record);
        if (aside == nullptr || SetAsideTookEffect(*aside, records)) {
            undoRecords.push_back(record);
        }
    }
    skip = false;
    Reinstated();
}

void CsdAction::PutBackUserFiles() {
    for (auto it = undoRecords.rbegin(); it != undoRecords.rend(); ++it) {
        const auto* aside = std::get_if<UndoFileSetAside>(&*it);
        if (aside != nullptr && aside->userFile && platform::PathExists(aside->asidePath) &&
            !platform::PathExists(aside->path)) {
            platform::MoveFile(aside->asidePath, aside->path);
        }
    }
}
