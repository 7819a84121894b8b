// The run's journal: what the actions are about to change and what their rollback needs,
// written ahead of every change and flushed to disk, so that a run cut short by a crash or a
// power loss can be rolled back by the next run. A run that ends as it should deletes it.
//
// One file a run, in the folder "journal" of the system root (outside the Windows drives):
// "run-<process>-<start>.journal". The file is a sequence of frames, each the length of its
// payload, the length's complement and the payload's CRC-32 (little-endian, 32 bits each),
// then the payload: a kind byte and the kind's fields (texts and byte strings as a 32-bit
// length and the bytes, numbers little-endian). The first frame is the run's header. The file
// is allocated ahead in zeros, so that a flush writes data only, and the frames end where
// only zeros follow.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "actions/csd_action.h"
#include "host/undo_record.h"
#include "platform/files/file.h"
#include "platform/processes/run_identity.h"

// The folder of the journals in the system root in use.
std::string JournalFolder();

// Writes one run's journal. The file is made with the first record; every record is on disk
// before the call returns. When the journal cannot be written the run goes on without it: the
// file is deleted, and Failure() says why.
// The run's variables, name and value.
using JournalVariables = std::vector<std::pair<std::string, std::string>>;

class RunJournal {
public:
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    // Closes the file and leaves it: only Delete (the run ended as it should) takes it away.
    ~RunJournal();

    // Turns the journal off (for measuring what it costs); nothing is written then.
    void Disable() { disabled = true; }
    // The program whose run this is, named in the header.
    void SetProgram(std::string programPath) { program = std::move(programPath); }

    void Variables(const JournalVariables& variables);
    void TemporaryFile(const std::string& file);
    // A folder that goes at the end of the run when it is empty.
    void FolderToTidy(const std::string& folder);
    void Declare(int id, const std::string& setName, const ActionOrigin& origin,
                 const std::string& progressText);
    void Begin(int id);
    void Undo(int id, const UndoRecord& record);
    void RolledBack(int id);
    // The run succeeded or was rolled back: what follows is the commit.
    void Commit();
    // The run has ended: the file goes.
    void Delete();

    bool IsOpen() const;
    const std::string& Path() const { return path; }
    const std::string& Failure() const { return failure; }
    // How many frames were written, the header included.
    std::uint64_t Frames() const { return frames; }

private:
    // Writes the staged frames and this one together, then flushes them to disk.
    void Append(const std::string& payload);
    // Keeps a frame that describes no change of its own (the variables, an action's entry) to
    // be written with the next record, which needs it on disk no sooner.
    void Stage(const std::string& payload);
    bool OpenFile();
    void Fail(const std::string& why);
    void CrashPointReached(std::uint64_t before);

    mutable std::mutex lock;
    platform::File journalFile;
    bool disabled = false;
    bool broken = false;
    std::string program;
    std::string path;
    std::string failure;
    std::uint64_t frames = 0;
    // Where the next frame goes, and the frames waiting for it.
    std::uint64_t end = 0;
    std::uint64_t allocated = 0;
    std::string staged;
    std::uint64_t stagedFrames = 0;
};

// What a journal holds, read back. A file without a whole header (the run ended while making
// it) reads as a journal of nothing, its run unknown (process 0).
struct JournalAction {
    int id = 0;
    std::string setName;
    ActionOrigin origin;
    std::string progressText;
    // The variables as they stood when the action was first written.
    JournalVariables variables;
    bool begun = false;
    bool rolledBack = false;
    std::vector<UndoRecord> records;
};

struct JournalContents {
    platform::RunIdentity run;
    std::string program;
    std::int64_t startedAt = 0;
    // The variables as last written.
    JournalVariables variables;
    std::vector<std::string> temporaryFiles;
    std::vector<std::string> foldersToTidy;
    // In the order they were first written.
    std::vector<JournalAction> actions;
    // Action ids in the order they began.
    std::vector<int> beginOrder;
    bool committed = false;
    // The last frame was cut short or torn (the run ended while writing it); the change it
    // described had not begun.
    bool cutShort = false;
};

// Reads a journal's bytes. False, with the reason, when they are damaged anywhere but in the
// last frame.
bool ParseJournal(const std::string& bytes, JournalContents& contents, std::string& why);

// Reads a journal that this account alone wrote (see platform::ReadPrivateFile). False, with
// the reason, when the file cannot be read, is not private, or is damaged anywhere but in its
// last frame.
bool ReadJournal(const std::string& path, JournalContents& contents, std::string& why);
