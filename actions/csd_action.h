// The abstract installer action: load, execute, roll back, and commit when destroyed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/undo_record.h"

class ActionSet;
class IActionHost;
class KelXmlMessage;

// Where an action came from: the type name and element of the list entry that loaded it, and
// its place among the actions that entry's Load made (a download makes its companion copy,
// extractconfig its reload flag). Loading the element again makes the same action.
struct ActionOrigin {
    std::string typeName;
    std::string element;
    int member = 0;
};

// Serialises the actions' Execute and Rollback against each other.
std::recursive_mutex& ActionLock();

class CsdAction {
public:
    CsdAction() = default;
    CsdAction(const CsdAction&) = delete;
    CsdAction& operator=(const CsdAction&) = delete;
    // Subclasses commit here: backups and files set aside are deleted only now.
    virtual ~CsdAction() = default;

    // Whether the action takes part in a re-installation.
    virtual bool IncludeInReinstall() { return false; }
    // Sets `skip`; returns its previous value.
    bool SetSkip(bool value);
    // Reads the action's element; on success the action puts itself into the set.
    virtual bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine);
    // True on success. A skipped action does nothing and succeeds.
    virtual bool Execute(IActionHost& engine);
    // Undoes what Execute changed; problems are warnings and never stop a rollback.
    virtual void Rollback(IActionHost& /*engine*/) {}

    const std::string& ProgressText() const { return progressText; }
    bool IsSkipped() const { return skip; }
    // What the rollback needs, in the order the action learnt it.
    const std::vector<UndoRecord>& UndoRecords() const { return undoRecords; }

    const ActionOrigin& Origin() const { return origin; }
    void SetOrigin(ActionOrigin from) { origin = std::move(from); }
    // The number the host's journal knows the action by; 0 until the host gives it one.
    int JournalId() const { return journalId; }
    void SetJournalId(int id) const { journalId = id; }

    // Makes a freshly loaded action stand as the same action stood in a run that ended without
    // finishing (a crash, a power loss), from the facts that run kept: those whose change took
    // effect are taken back, and Rollback and the commit then work as they would have there.
    void Reinstate(std::vector<UndoRecord> records);

protected:
    // Sets what the action keeps beside its facts from the facts Reinstate took back.
    virtual void Reinstated() {}
    // Keeps a fact for the rollback and shows it to the host. Called before the change the
    // fact describes wherever that is possible, so that a change that was begun is undone too.
    void Remember(IActionHost& engine, UndoRecord record);
    // Makes room under a name the action uses for files of its own ("X.backup", "X.deleted"):
    // a user's own file found there is set aside under a free name, never destroyed. False
    // (last error set) when it stands there and cannot be moved.
    bool MakeRoom(IActionHost& engine, const std::string& reservedPath);
    // Puts the user's own files that MakeRoom set aside back under their names, where free.
    void PutBackUserFiles();
    // The first kept fact of one kind, or none.
    template <class Fact>
    const Fact* Recalled() const {
        for (const auto& record : undoRecords) {
            if (const auto* fact = std::get_if<Fact>(&record)) {
                return fact;
            }
        }
        return nullptr;
    }
    // Every kept fact of one kind, in the order they were learnt.
    template <class Fact>
    std::vector<const Fact*> RecalledAll() const {
        std::vector<const Fact*> facts;
        for (const auto& record : undoRecords) {
            if (const auto* fact = std::get_if<Fact>(&record)) {
                facts.push_back(fact);
            }
        }
        return facts;
    }

    std::string progressText;
    bool skip = false;
    std::vector<UndoRecord> undoRecords;

private:
    ActionOrigin origin;
    mutable int journalId = 0;
};
