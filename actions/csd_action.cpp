// The abstract installer action and the action lock.
#include "actions/csd_action.h"

#include "engine/action_host.h"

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
