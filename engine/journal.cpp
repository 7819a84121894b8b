// Writing and reading the run's journal.
#include "engine/journal.h"

#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/base/system_folders.h"
#include "platform/base/text.h"
#include "platform/files/file_ops.h"
#include "platform/files/private_file.h"
#include "platform/processes/process.h"

namespace {

// Written into the header; ParseJournal refuses a header with any other version, so a changed
// record layout needs a new number.
constexpr std::uint32_t kFormatVersion = 1;
// Each frame's head holds three little-endian 32-bit values: the payload's length, its bitwise
// complement and the payload's CRC-32; the payload follows, its first byte a Kind.
constexpr std::size_t kFrameHeader = 12;
// No record comes near this; a length beyond it is damage.
constexpr std::uint32_t kMaxPayload = 64u << 20;

// The first byte of every payload; the letters are stored in the file, so a letter keeps its
// meaning once used.
enum Kind : char {
    kHeader = 'H',
    kVariables = 'V',
    kTemporary = 'T',
    kFolder = 'F',
    kDeclare = 'A',
    kBegin = 'B',
    kUndo = 'U',
    kRolledBack = 'R',
    kCommit = 'C',
};

// The undo facts' tags in the file; they never change meaning.
enum Fact : std::uint8_t {
    kFileSetAside = 1,
    kFileCreated = 2,
    kFolderCreated = 3,
    kFolderRemoved = 4,
    kRegistryValue = 5,
    kRegistryKeyCreated = 6,
    kService = 7,
    kProcessStarted = 8,
    kComRegistration = 9,
};

// Builds one payload: the kind byte, then the fields in call order, integers little-endian, texts
// and byte arrays as a 32-bit length followed by the bytes. Reader has to take the fields in the
// same order.
class Writer {
public:
    explicit Writer(char kind) { bytes.push_back(kind); }
    Writer& U8(std::uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    Writer& U32(std::uint32_t value) {
        // E.g. 0x01020304 is pushed as the bytes 04 03 02 01.
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    // The low half goes first, as Reader::U64 expects.
    Writer& U64(std::uint64_t value) {
        U32(static_cast<std::uint32_t>(value));
        return U32(static_cast<std::uint32_t>(value >> 32));
    }
    Writer& Text(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes.append(text);
        return *this;
    }
    Writer& Bytes(const std::vector<std::uint8_t>& data) {
        U32(static_cast<std::uint32_t>(data.size()));
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return *this;
    }
    std::string bytes;
};

// Reads a payload's fields in the order Writer wrote them; a short read sets ok to false and gives
// 0 or an empty value, so a caller can read every field and test ok once at the end.
class Reader {
public:
    explicit Reader(std::string_view payload) : rest(payload) {}
    bool ok = true;
    std::uint8_t U8() {
        if (rest.empty()) {
            ok = false;
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return value;
    }
    std::uint32_t U32() {
        if (rest.size() < 4) {
            ok = false;
            // Dropping the rest makes every later read fail too, so Finished stays false.
            rest = {};
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(rest[i])) << (8 * i);
        }
        rest.remove_prefix(4);
        return value;
    }
    std::uint64_t U64() {
        // The low word is read in its own statement: inside one expression the order of the two
        // U32 calls would be unspecified.
        const std::uint64_t low = U32();
        return low | (static_cast<std::uint64_t>(U32()) << 32);
    }
    std::string Text() {
        const std::uint32_t size = U32();
        // A length beyond the bytes left is damage, not a short text: a length of 10 with 6 bytes
        // left fails and empties the rest.
        if (size > rest.size()) {
            ok = false;
            rest = {};
            return {};
        }
        std::string text(rest.substr(0, size));
        rest.remove_prefix(size);
        return text;
    }
    std::vector<std::uint8_t> Bytes() {
        const std::string text = Text();
        return {text.begin(), text.end()};
    }
    // True only when no read failed and every byte was used; ParseJournal counts spare bytes as
    // damage.
    bool Finished() const { return ok && rest.empty(); }

private:
    std::string_view rest;
};

// Writes the fact's tag, then its fields; each branch's field order has to match its case in
// ReadFact, and an alternative added to UndoRecord needs both.
void WriteFact(Writer& out, const UndoRecord& record) {
    std::visit(
        [&out](const auto& fact) {
            using T = std::decay_t<decltype(fact)>;
            if constexpr (std::is_same_v<T, UndoFileSetAside>) {
                // Booleans go out as one byte, 0 or 1; ReadFact takes any byte other than 0 as
                // true.
                out.U8(kFileSetAside).Text(fact.path).Text(fact.asidePath).U8(fact.userFile);
            } else if constexpr (std::is_same_v<T, UndoFileCreated>) {
                out.U8(kFileCreated).Text(fact.path);
            } else if constexpr (std::is_same_v<T, UndoFolderCreated>) {
                out.U8(kFolderCreated).Text(fact.path);
            } else if constexpr (std::is_same_v<T, UndoFolderRemoved>) {
                out.U8(kFolderRemoved).Text(fact.path);
            } else if constexpr (std::is_same_v<T, UndoRegistryValue>) {
                out.U8(kRegistryValue).Text(fact.key).Text(fact.name).U8(fact.existed);
                out.U32(fact.type).Bytes(fact.data);
            } else if constexpr (std::is_same_v<T, UndoRegistryKeyCreated>) {
                out.U8(kRegistryKeyCreated).Text(fact.key);
            } else if constexpr (std::is_same_v<T, UndoService>) {
                out.U8(kService).Text(fact.name).U8(fact.registered).Text(fact.imagePath);
                out.Text(fact.displayName).Text(fact.account).U32(fact.startType);
                out.U32(fact.serviceType).U8(fact.running);
            } else if constexpr (std::is_same_v<T, UndoProcessStarted>) {
                out.U8(kProcessStarted).U32(fact.processId).Text(fact.commandLine);
            } else if constexpr (std::is_same_v<T, UndoComRegistration>) {
                out.U8(kComRegistration).Text(fact.path).U8(fact.registered);
            }
        },
        record);
}

// Returns false for an unknown tag or a field cut short; in the second case record may already
// hold the partly read fact.
bool ReadFact(Reader& in, UndoRecord& record) {
    switch (in.U8()) {
        case kFileSetAside: {
            UndoFileSetAside fact;
            fact.path = in.Text();
            fact.asidePath = in.Text();
            fact.userFile = in.U8() != 0;
            record = fact;
            break;
        }
        case kFileCreated:
            record = UndoFileCreated{in.Text()};
            break;
        case kFolderCreated:
            record = UndoFolderCreated{in.Text()};
            break;
        case kFolderRemoved:
            record = UndoFolderRemoved{in.Text()};
            break;
        case kRegistryValue: {
            UndoRegistryValue fact;
            fact.key = in.Text();
            fact.name = in.Text();
            fact.existed = in.U8() != 0;
            fact.type = in.U32();
            fact.data = in.Bytes();
            record = fact;
            break;
        }
        case kRegistryKeyCreated:
            record = UndoRegistryKeyCreated{in.Text()};
            break;
        case kService: {
            UndoService fact;
            fact.name = in.Text();
            fact.registered = in.U8() != 0;
            fact.imagePath = in.Text();
            fact.displayName = in.Text();
            fact.account = in.Text();
            fact.startType = in.U32();
            fact.serviceType = in.U32();
            fact.running = in.U8() != 0;
            record = fact;
            break;
        }
        case kProcessStarted: {
            UndoProcessStarted fact;
            fact.processId = in.U32();
            fact.commandLine = in.Text();
            record = fact;
            break;
        }
        case kComRegistration: {
            UndoComRegistration fact;
            fact.path = in.Text();
            fact.registered = in.U8() != 0;
            record = fact;
            break;
        }
        default:
            return false;
    }
    return in.ok;
}

// The same little-endian order as Writer::U32, for the frame head that is built apart from the
// payload.
void Put32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// zlib's CRC-32 of the bytes, started from crc32's initial value; Frame and ParseJournal both use
// it, so the two agree.
std::uint32_t Crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

// How far ahead the file is allocated.
constexpr std::uint64_t kAllocateAhead = 64 * 1024;

// E.g. a 5-byte payload gets the head 05 00 00 00, FA FF FF FF and its CRC, 17 bytes in all. The
// complement lets the reader tell a real length from zeros or stray bytes.
std::string Frame(const std::string& payload) {
    std::string frame(kFrameHeader, '\0');
    Put32(frame.data(), static_cast<std::uint32_t>(payload.size()));
    Put32(frame.data() + 4, ~static_cast<std::uint32_t>(payload.size()));
    Put32(frame.data() + 8, Crc(payload));
    return frame + payload;
}

}  // namespace

// Every run's journal is a file in this folder under the program-state folder.
std::string JournalFolder() {
    return platform::GetProgramStateFolder() + "/journal";
}

RunJournal::~RunJournal() = default;

bool RunJournal::IsOpen() const {
    std::lock_guard guard(lock);
    return journalFile.IsOpen();
}

// Staged, not written: the snapshot reaches the file with the next appended frame, so variables
// alone never make a file.
void RunJournal::Variables(const JournalVariables& variables) {
    Writer out(kVariables);
    out.U32(static_cast<std::uint32_t>(variables.size()));
    for (const auto& [name, value] : variables) {
        out.Text(name).Text(value);
    }
    Stage(out.bytes);
}

// Appended and flushed before this returns.
void RunJournal::TemporaryFile(const std::string& file) {
    Append(Writer(kTemporary).Text(file).bytes);
}

// Appended and flushed before this returns, like a temporary file.
void RunJournal::FolderToTidy(const std::string& folder) {
    Append(Writer(kFolder).Text(folder).bytes);
}

// Staged like the variables; ParseJournal gives each declared action the variables of the last
// snapshot before it, so a snapshot is staged before the actions it belongs to.
void RunJournal::Declare(int id, const std::string& setName, const ActionOrigin& origin,
                         const std::string& progressText) {
    Writer out(kDeclare);
    out.U32(static_cast<std::uint32_t>(id)).Text(setName).Text(origin.typeName);
    out.Text(origin.element).U32(static_cast<std::uint32_t>(origin.member)).Text(progressText);
    Stage(out.bytes);
}

// Written in one write with everything staged before it, so the declarations and variables reach
// the disk no later than the begin that refers to them.
void RunJournal::Begin(int id) {
    Append(Writer(kBegin).U32(static_cast<std::uint32_t>(id)).bytes);
}

void RunJournal::Undo(int id, const UndoRecord& record) {
    Writer out(kUndo);
    out.U32(static_cast<std::uint32_t>(id));
    WriteFact(out, record);
    Append(out.bytes);
}

void RunJournal::RolledBack(int id) {
    Append(Writer(kRolledBack).U32(static_cast<std::uint32_t>(id)).bytes);
}

// Only a journal whose file is already open gets a commit; without the check Append would make a
// file just to hold it.
void RunJournal::Commit() {
    if (IsOpen()) {
        Append(Writer(kCommit).bytes);
    }
}

// Only an open journal is deleted; after Fail the file is already closed and deleted, so nothing
// is done.
void RunJournal::Delete() {
    std::lock_guard guard(lock);
    if (!journalFile.IsOpen()) {
        return;
    }
    journalFile.Close();
    // Not flushed: should the file come back after a power loss, it ends in its commit, and
    // finishing a commit again changes nothing.
    platform::DeleteFile(path);
}

// Called by Append with the lock held, at the first frame to be written. Makes the folder, names
// the file from the process id and start ticks, tries up to 100 suffixes while the name is taken,
// and stages the header ahead of anything already staged.
bool RunJournal::OpenFile() {
    const std::string folder = JournalFolder();
    if (!platform::CreateDirectory(folder, platform::FileSecurity::kOwnerOnly) &&
        platform::GetLastError() != platform::kErrorAlreadyExists) {
        Fail("cannot make the folder " + folder + ": " + platform::SystemErrorText());
        return false;
    }
    const platform::RunIdentity run = platform::CurrentRun();
    const std::string stem =
        folder + "/run-" + std::to_string(run.processId) + "-" + std::to_string(run.startTicks);
    // A file of this name can only be left by a run of an earlier boot.
    for (int attempt = 0; attempt < 100 && !journalFile.IsOpen(); ++attempt) {
        // E.g. run-4120-987654.journal first, then run-4120-987654-1.journal, and so on.
        path = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".journal";
        // kCreateNew opens no existing file: only a name clash moves on to the next suffix, any
        // other error ends the loop.
        if (!journalFile.Open(path, platform::kAccessWrite, platform::Creation::kCreateNew,
                              platform::kShareRead, 0, platform::FileSecurity::kOwnerOnly) &&
            platform::GetLastError() != platform::kErrorFileExists) {
            break;
        }
    }
    if (!journalFile.IsOpen()) {
        Fail("cannot make " + path + ": " + platform::SystemErrorText());
        return false;
    }
    // The file's entry reaches the disk once; the frames are flushed as they come.
    platform::FlushFolder(folder);
    Writer header(kHeader);
    header.U32(kFormatVersion).U32(run.processId).U64(run.startTicks).Text(run.bootId);
    header.Text(program).U64(static_cast<std::uint64_t>(std::time(nullptr)));
    // Put in front so the header becomes frame 1 even when variables or declarations were staged
    // before it; stagedFrames counts it so the frame count in Append stays right.
    staged.insert(0, Frame(header.bytes));
    ++stagedFrames;
    return true;
}

// Keeps a frame in memory only; the next Append writes it together with its own frame. Nothing is
// kept once the journal is disabled or broken.
void RunJournal::Stage(const std::string& payload) {
    std::lock_guard guard(lock);
    if (disabled || broken) {
        return;
    }
    staged += Frame(payload);
    ++stagedFrames;
}

void RunJournal::Append(const std::string& payload) {
    std::lock_guard guard(lock);
    if (disabled || broken) {
        return;
    }
    if (!journalFile.IsOpen() && !OpenFile()) {
        return;
    }
    const std::string bytes = staged + Frame(payload);
    // E.g. end 60000 and 10000 new bytes: wanted is (70000 + 65536) / 65536 * 65536 = 131072. A
    // failed reservation leaves allocated as it was, so the next append tries again.
    if (end + bytes.size() > allocated) {
        // Allocated ahead: the flush then has no file size to write, only the data.
        const std::uint64_t wanted =
            (end + bytes.size() + kAllocateAhead) / kAllocateAhead * kAllocateAhead;
        if (journalFile.Reserve(static_cast<std::int64_t>(wanted))) {
            allocated = wanted;
        }
    }
    // One write for the frames: a run that is killed leaves them whole or the last cut, never
    // mixed; the flush puts them on disk before the change the last describes begins.
    if (!journalFile.WriteAt(static_cast<std::int64_t>(end), bytes.data(), bytes.size()) ||
        !journalFile.FlushData()) {
        Fail("cannot write " + path + ": " + platform::SystemErrorText());
        return;
    }
    // end and frames move only after the write and flush succeed; frames counts the header and the
    // staged frames too, so frame numbers match their order in the file.
    end += bytes.size();
    const std::uint64_t before = frames;
    frames += stagedFrames + 1;
    staged.clear();
    stagedFrames = 0;
    // Frames before+1 to frames are the ones this write put on disk.
    CrashPointReached(before);
}

// Runs with the lock held, from OpenFile and Append; broken stops every later Stage and Append,
// and failure keeps the reason.
void RunJournal::Fail(const std::string& why) {
    broken = true;
    failure = why;
    // A journal with a gap would undo the wrong things: none is better.
    if (journalFile.IsOpen()) {
        journalFile.Close();
        platform::DeleteFile(path);
    }
}

// The crash tests end the process the hard way right after a given frame is on disk (or a
// given time after it), as a power loss or a kill would: MARNOCK_CRASH_AFTER_FRAME=N[:MS].
void RunJournal::CrashPointReached(std::uint64_t before) {
    // Read once per process; without the setting nothing happens.
    static const char* const setting = std::getenv("MARNOCK_CRASH_AFTER_FRAME");
    if (setting == nullptr) {
        return;
    }
    char* rest = nullptr;
    const unsigned long long frame = std::strtoull(setting, &rest, 10);
    // E.g. setting 3 after a write that took the count from 1 to 4 matches; only the write that
    // carried frame 3 ends the process.
    if (frame <= before || frame > frames) {
        return;
    }
    // With no ":" the delay is 0 and the process ends at once; "3:250" lets it run 250 ms more on
    // a detached thread first.
    const long delayMs = *rest == ':' ? std::strtol(rest + 1, nullptr, 10) : 0;
    if (delayMs <= 0) {
        platform::TerminateCurrentProcessNow();
    }
    std::thread([delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        platform::TerminateCurrentProcessNow();
    }).detach();
}

// contents is cleared first, so a false result leaves it empty; a file that is not held privately
// is refused before any parsing.
bool ReadJournal(const std::string& path, JournalContents& contents, std::string& why) {
    contents = {};
    std::string bytes;
    if (platform::ReadPrivateFile(path, bytes, &why) != platform::Ownership::kPrivate) {
        return false;
    }
    return ParseJournal(bytes, contents, why);
}

// Walks the frames in order, filling contents; returns false with why naming the frame for damage
// that a cut write cannot explain, and true with cutShort set when the file ends within a frame.
bool ParseJournal(const std::string& bytes, JournalContents& contents, std::string& why) {
    contents = {};
    std::size_t offset = 0;
    std::size_t frame = 0;
    const auto damaged = [&why, &frame](const std::string& what) {
        why = "frame " + std::to_string(frame + 1) + ": " + what;
        return false;
    };
    // Only zeros from here to the end of the file: what a write in progress had not reached.
    const auto zerosFrom = [&bytes](std::size_t from) {
        return from >= bytes.size() || bytes.find_first_not_of('\0', from) == std::string::npos;
    };
    // Stops where only zeros remain, e.g. the space Append reserved ahead past the last frame.
    while (offset < bytes.size() && !zerosFrom(offset)) {
        const std::size_t left = bytes.size() - offset;
        if (left < kFrameHeader) {
            contents.cutShort = true;
            break;
        }
        const std::uint32_t size = platform::ReadLittleEndian32(bytes.data() + offset);
        // A payload holds at least its kind byte, so a length of 0 is never real; a length over
        // kMaxPayload is treated the same.
        if (~size != platform::ReadLittleEndian32(bytes.data() + offset + 4) ||
            size > kMaxPayload || size == 0) {
            if (zerosFrom(offset + 8)) {
                // The frame's head itself was being written.
                contents.cutShort = true;
                break;
            }
            return damaged("the length is damaged");
        }
        // A frame longer than what is left was cut off by the end of the file.
        if (left < kFrameHeader + size) {
            contents.cutShort = true;
            break;
        }
        const std::string_view payload(bytes.data() + offset + kFrameHeader, size);
        const bool last = zerosFrom(offset + kFrameHeader + size);
        if (Crc(payload) != platform::ReadLittleEndian32(bytes.data() + offset + 8)) {
            if (last) {
                // Torn by a power loss while it was written: it never reached the disk whole,
                // so its change never began.
                contents.cutShort = true;
                break;
            }
            // With non-zero bytes after it, this cannot be a torn last write.
            return damaged("the checksum does not match");
        }
        // The reader starts after the kind byte.
        Reader in(payload.substr(1));
        const char kind = payload.front();
        // A file whose first frame is not the header is refused.
        if (frame == 0 && kind != kHeader) {
            return damaged("not a journal header");
        }
        switch (kind) {
            case kHeader: {
                // A header anywhere but in frame 1, or of another version, is damage.
                if (frame != 0 || in.U32() != kFormatVersion) {
                    return damaged("an unknown header");
                }
                contents.run.processId = in.U32();
                contents.run.startTicks = in.U64();
                contents.run.bootId = in.Text();
                contents.program = in.Text();
                contents.startedAt = static_cast<std::int64_t>(in.U64());
                break;
            }
            case kVariables: {
                const std::uint32_t count = in.U32();
                // A later snapshot replaces the earlier one; actions declared before it keep the
                // copy they took.
                contents.variables.clear();
                // The loop stops at the first failed read; Finished then reports the damage.
                for (std::uint32_t i = 0; i < count && in.ok; ++i) {
                    std::string name = in.Text();
                    contents.variables.emplace_back(std::move(name), in.Text());
                }
                break;
            }
            case kTemporary:
                contents.temporaryFiles.push_back(in.Text());
                break;
            case kFolder:
                contents.foldersToTidy.push_back(in.Text());
                break;
            case kDeclare: {
                JournalAction action;
                action.id = static_cast<int>(in.U32());
                action.setName = in.Text();
                action.origin.typeName = in.Text();
                action.origin.element = in.Text();
                action.origin.member = static_cast<int>(in.U32());
                action.progressText = in.Text();
                // Each action keeps the variables current when it was declared.
                action.variables = contents.variables;
                contents.actions.push_back(std::move(action));
                break;
            }
            case kBegin:
            case kUndo:
            case kRolledBack: {
                const int id = static_cast<int>(in.U32());
                JournalAction* action = nullptr;
                // When an id was declared twice, the last declaration gets the record.
                for (auto& declared : contents.actions) {
                    if (declared.id == id) {
                        action = &declared;
                    }
                }
                if (action == nullptr) {
                    return damaged("an action that was never declared");
                }
                if (kind == kBegin) {
                    action->begun = true;
                    // beginOrder keeps the order of the begin frames; an action begun twice
                    // appears twice.
                    contents.beginOrder.push_back(id);
                } else if (kind == kRolledBack) {
                    action->rolledBack = true;
                } else {
                    UndoRecord record;
                    if (!ReadFact(in, record)) {
                        return damaged("an unknown undo fact");
                    }
                    action->records.push_back(std::move(record));
                }
                break;
            }
            case kCommit:
                contents.committed = true;
                break;
            default:
                return damaged("an unknown kind of record");
        }
        // Every record has to use exactly its payload: spare bytes or a field cut short are
        // damage.
        if (!in.Finished()) {
            return damaged("the record's fields do not fill it");
        }
        offset += kFrameHeader + size;
        // frame counts the frames read; damaged reports it counted from 1.
        ++frame;
    }
    // Without a whole header the run ended while it made the file: nothing had begun.
    return true;
}
