// The abstract installer action and the action lock.
#include "actions/csd_action.h"

#include "actions/shared_functions.h"
#include "engine/action_host.h"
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
    if (!PathExists(reservedPath)) {
        return true;
    }
    UndoFileSetAside aside{reservedPath, FreeAsideName(reservedPath), true};
    Remember(engine, aside);
    return platform::MoveFile(aside.path, aside.asidePath);
}

void CsdAction::PutBackUserFiles() {
    for (auto it = undoRecords.rbegin(); it != undoRecords.rend(); ++it) {
        const auto* aside = std::get_if<UndoFileSetAside>(&*it);
        if (aside != nullptr && aside->userFile && PathExists(aside->asidePath) &&
            !PathExists(aside->path)) {
            platform::MoveFile(aside->asidePath, aside->path);
        }
    }
}
