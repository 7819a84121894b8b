// The registry's database: schema, first population with Windows' defaults, and its queries.
// Linux only: Windows provides the registry itself.
#include "platform/registry/registry_db_posix.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"
#include "platform/registry/registry.h"

namespace platform::registry_detail {
namespace {

// Passed to sqlite3_busy_timeout. A statement that finds the file locked by another process
// retries for up to this many milliseconds before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 15000;
// This is the longest key name component Walk accepts, counted in bytes of the UTF-8 name. A
// longer one fails with kErrorInvalidParameter before any lookup runs.
constexpr std::size_t kMaxKeyNameChars = 255;
// Name of the single root row (parent NULL) that Populate looks for or inserts. Its id becomes
// machineId_.
constexpr char kMachineName[] = "HKEY_LOCAL_MACHINE";

// Populate runs these in order inside its transaction. IF NOT EXISTS lets every open of an
// existing file run them again without effect. The NOCASE collation on names makes lookups and the
// UNIQUE constraints ignore ASCII case, so "Foo" and "FOO" are one key or one value.
constexpr const char* kSchema[] = {
    // Ids are never reused, so that a handle to a deleted key can never reach a new one.
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name))",
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name))",
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT)",
};

// Describes one REG_SZ value written at first population: the key path below the machine root, the
// value name and its text.
struct DefaultString {
    const char* key;
    const char* name;
    const char* text;
};

// What a Windows machine has that the program and its tools read.
constexpr DefaultString kDefaultStrings[] = {
    {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber", "19045"},
    {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName", "Windows 10 Pro"},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files"},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
     "C:\\Program Files\\Common Files"},
    {"SOFTWARE\\Classes\\.txt", "Content Type", "text/plain"},
    {"SOFTWARE\\Classes\\.log", "Content Type", "text/plain"},
    {"SOFTWARE\\Classes\\.xml", "Content Type", "text/xml"},
    {"SOFTWARE\\Classes\\.zip", "Content Type", "application/x-zip-compressed"},
};

// These keys are created empty at first population, along with every missing parent on the path.
constexpr const char* kDefaultKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
    "SYSTEM\\CurrentControlSet\\Services",
};

// Windows keeps subkeys sorted by their upper-case names.
int CompareUpperCase(void*, int lengthA, const void* a, int lengthB, const void* b) {
    // OpenFile registers this as the UPPERCASE collation. SQLite passes each side as an
    // unterminated byte run with its length, so only the lengths bound the reads. Bytes are
    // compared after toupper, and a shared prefix puts the shorter name first: "abc" against "ABD"
    // gives 'C'-'D' < 0, and "ab" against "ABC" gives 2-3 = -1.
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    const int n = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < n; ++i) {
        const int cx = std::toupper(x[i]);
        const int cy = std::toupper(y[i]);
        if (cx != cy) {
            return cx - cy;
        }
    }
    return lengthA - lengthB;
}

// Binds the view with its explicit length, since a string_view need not be terminated.
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the bind.
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    // The text is read before sqlite3_column_bytes so the byte count is that of the text form. A
    // NULL column yields a null pointer and therefore an empty string.
    const auto* text = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

}  // namespace

std::uint32_t Database::ForCurrentSysroot(std::shared_ptr<Database>& db) {
    // One connection is cached per process and shared, through shared_ptr, by every caller and
    // every open RegKey. cacheMutex guards both the cache and the fork bookkeeping.
    static std::mutex cacheMutex;
    static std::shared_ptr<Database> cached;
    std::string error;
    if (!EnsureSysroot(&error)) {
        // When EnsureSysroot fails without setting a last error, kErrorPathNotFound is returned,
        // so the caller never gets 0 for a failure.
        return GetLastError() == 0 ? kErrorPathNotFound : GetLastError();
    }
    const std::string path = SysrootDir() + "/registry.db";
    std::lock_guard lock(cacheMutex);
    if (cached && cached->pid_ != getpid()) {
        // A connection must not be used, nor closed, in a child made by fork: it is kept aside
        // untouched and the child opens its own.
        static auto* const inherited = new std::vector<std::shared_ptr<Database>>();
        inherited->push_back(std::move(cached));
    }
    struct stat st {};
    // The cache is dropped when the system root now points elsewhere, or when the file at the path
    // was removed or replaced (different device or inode). Keys opened earlier keep the old
    // connection through their own shared_ptr, while new opens get a fresh one.
    if (cached && (cached->path_ != path || stat(path.c_str(), &st) != 0 ||
                   st.st_dev != cached->device_ || st.st_ino != cached->inode_)) {
        cached.reset();
    }
    if (!cached) {
        // The constructor is private, so make_shared cannot reach it. A failed OpenFile leaves the
        // cache empty, so the next call tries again.
        std::shared_ptr<Database> fresh(new Database());
        const std::uint32_t result = fresh->OpenFile(path);
        if (result != 0) {
            return result;
        }
        cached = std::move(fresh);
    }
    db = cached;
    return 0;
}

std::uint32_t Database::OpenFile(const std::string& path) {
    sqlite3* raw = nullptr;
    // SQLITE_OPEN_FULLMUTEX puts the connection in serialized mode. sqlite3_open_v2 may hand back
    // a handle even when it fails, so raw is stored before the result is checked.
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    db_.reset(raw);
    if (opened != SQLITE_OK) {
        return Fail(opened);
    }
    path_ = path;
    pid_ = getpid();
    // Extended codes let Fail tell a foreign-key violation (a write into a deleted key) apart from
    // other constraint failures.
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    // The collation must be registered before SubKeyNameAt prepares its query, because that query
    // names UPPERCASE.
    sqlite3_create_collation(db_.get(), "UPPERCASE", SQLITE_UTF8, nullptr, CompareUpperCase);
    // Another process may be switching the journal at the same moment; it ends up WAL either way.
    Exec("PRAGMA journal_mode=WAL");
    // SQLite sets foreign_keys per connection and leaves it off by default. Without it, neither
    // the REFERENCES checks nor ON DELETE CASCADE on vals would run.
    if (const std::uint32_t error = Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON")) {
        return error;
    }
    // Populate runs queries, and the class runs queries only with mutex_ held.
    std::lock_guard lock(mutex_);
    if (const std::uint32_t error = Populate()) {
        return error;
    }
    // Device and inode are taken after population so that ForCurrentSysroot can later notice the
    // file being replaced. If stat fails they stay 0.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return 0;
}

std::uint32_t Database::Populate() {
    // BEGIN IMMEDIATE takes the write lock before the root is looked up. Two processes opening a
    // new file at once therefore cannot both see no root and both insert one: the second waits,
    // then finds the first's row.
    Transaction transaction(*this);
    if (transaction.Error() != 0) {
        return transaction.Error();
    }
    for (const char* sql : kSchema) {
        if (const std::uint32_t error = Exec(sql)) {
            return error;
        }
    }
    Statement root = Prepare("SELECT id FROM keys WHERE parent IS NULL AND name = ?1");
    if (!root) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    BindText(root.get(), 1, kMachineName);
    // A root that already exists means the defaults were written once. They are not written again,
    // so a value changed since then keeps its change.
    if (sqlite3_step(root.get()) == SQLITE_ROW) {
        machineId_ = sqlite3_column_int64(root.get(), 0);
        return 0;  // populated by whoever created it
    }
    Statement insert = Prepare("INSERT INTO keys(parent, name) VALUES(NULL, ?1)");
    if (!insert) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    BindText(insert.get(), 1, kMachineName);
    if (const int step = sqlite3_step(insert.get()); step != SQLITE_DONE) {
        return Fail(step);
    }
    machineId_ = sqlite3_last_insert_rowid(db_.get());
    std::int64_t id = 0;
    // The lambda writes to whatever key id holds when it is called, so each call must follow the
    // Walk that set id. Bytes are little-endian: 10 becomes 0A 00 00 00.
    const auto putDword = [&](const char* name, std::uint32_t value) {
        std::uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return PutValue(id, name, kRegDword, bytes, sizeof bytes);
    };
    std::uint32_t error =
        Walk(machineId_, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", true, id, nullptr);
    if (error == 0) {
        error = putDword("CurrentMajorVersionNumber", 10);
    }
    if (error == 0) {
        error = putDword("CurrentMinorVersionNumber", 0);
    }
    // Each step runs only while error is 0, so the first failure skips the rest and is returned.
    // The Transaction destructor then rolls everything back, leaving no root, and the next open
    // populates from scratch.
    for (const auto& value : kDefaultStrings) {
        if (error == 0) {
            error = Walk(machineId_, value.key, true, id, nullptr);
        }
        if (error == 0) {
            // The length includes the terminating NUL, since REG_SZ data carries it: "text/plain"
            // is stored as 11 bytes.
            error = PutValue(id, value.name, kRegSz, value.text, std::strlen(value.text) + 1);
        }
    }
    for (const char* key : kDefaultKeys) {
        if (error == 0) {
            error = Walk(machineId_, key, true, id, nullptr);
        }
    }
    return error != 0 ? error : transaction.Commit();
}

Statement Database::Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // On a failed prepare, raw stays null and the returned Statement tests false. Callers then
    // read the cause with sqlite3_errcode.
    sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
    return Statement(raw);
}

std::uint32_t Database::Fail(int code) const {
    // With extended result codes on, the primary code is the low byte of the extended one. The
    // switch therefore matches code families, while the constraint case still compares the full
    // code.
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return 0;
        case SQLITE_CONSTRAINT:
            return code == SQLITE_CONSTRAINT_FOREIGNKEY ? kErrorKeyDeleted : kErrorRegistryIoFailed;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kErrorBadDatabase;
        case SQLITE_NOMEM:
            return kErrorNotEnoughMemory;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return kErrorAccessDenied;
        default:
            return kErrorRegistryIoFailed;
    }
}

// sqlite3_exec runs every semicolon-separated statement in sql and returns the code of the first
// failure, which Fail maps to a Windows error.
std::uint32_t Database::Exec(const char* sql) {
    return Fail(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr));
}

std::uint32_t Database::CheckKey(std::int64_t id) {
    Statement query = Prepare("SELECT 1 FROM keys WHERE id = ?1");
    if (!query) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(query.get(), 1, id);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_ROW) {
        return 0;
    }
    // No row means the id is not in keys, so the key was deleted; ids are never handed out again.
    return step == SQLITE_DONE ? kErrorKeyDeleted : Fail(step);
}

std::uint32_t Database::Walk(std::int64_t start, std::string_view path, bool create,
                             std::int64_t& id, bool* created) {
    // The start key is checked first, so a handle to a deleted key reports kErrorKeyDeleted rather
    // than kErrorFileNotFound.
    if (const std::uint32_t error = CheckKey(start)) {
        return error;
    }
    if (created != nullptr) {
        *created = false;
    }
    Statement find = Prepare("SELECT id FROM keys WHERE parent = ?1 AND name = ?2");
    Statement insert = Prepare("INSERT INTO keys(parent, name) VALUES(?1, ?2)");
    if (!find || !insert) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    id = start;
    std::size_t pos = 0;
    // Components are split at backslashes and empty ones are skipped, so leading, trailing or
    // doubled separators are ignored, and an empty path leaves id at start. For "A\B": "A" ends at
    // 1 and pos becomes 2; "B" ends at 3 and pos becomes 4, which ends the loop.
    while (pos <= path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) {
            continue;
        }
        if (name.size() > kMaxKeyNameChars) {
            return kErrorInvalidParameter;
        }
        // Both statements are prepared once and reused for each component. reset clears the
        // previous step so the new bindings can run.
        sqlite3_reset(find.get());
        sqlite3_bind_int64(find.get(), 1, id);
        BindText(find.get(), 2, name);
        const int step = sqlite3_step(find.get());
        if (step == SQLITE_ROW) {
            id = sqlite3_column_int64(find.get(), 0);
            if (created != nullptr) {
                *created = false;
            }
            continue;
        }
        if (step != SQLITE_DONE) {
            return Fail(step);
        }
        if (!create) {
            return kErrorFileNotFound;
        }
        sqlite3_reset(insert.get());
        sqlite3_bind_int64(insert.get(), 1, id);
        BindText(insert.get(), 2, name);
        if (const int inserted = sqlite3_step(insert.get()); inserted != SQLITE_DONE) {
            return Fail(inserted);
        }
        id = sqlite3_last_insert_rowid(db_.get());
        // created ends true only when the last component had to be inserted. Once one component is
        // inserted, every later one is new too, and a component found afterwards would reset the
        // flag.
        if (created != nullptr) {
            *created = true;
        }
    }
    return 0;
}

std::uint32_t Database::PutValue(std::int64_t key, std::string_view name, std::uint32_t type,
                                 const void* data, std::size_t size) {
    // Rewriting a value updates it in place, so it keeps its place in the enumeration and the
    // case its name was created with.
    Statement upsert = Prepare(
        "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!upsert) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    // SQLite binds NULL for a null blob pointer, which the NOT NULL data column rejects. An empty
    // value therefore points at this byte with length 0 and is stored as a zero-length blob.
    static const std::uint8_t kNoBytes = 0;
    sqlite3_bind_int64(upsert.get(), 1, key);
    BindText(upsert.get(), 2, name);
    sqlite3_bind_int64(upsert.get(), 3, type);
    sqlite3_bind_blob64(upsert.get(), 4, size == 0 ? &kNoBytes : data, size, SQLITE_TRANSIENT);
    // A write into a deleted key fails the foreign key on vals.key, which Fail turns into
    // kErrorKeyDeleted.
    const int step = sqlite3_step(upsert.get());
    return step == SQLITE_DONE ? 0 : Fail(step);
}

std::uint32_t Database::GetValue(std::int64_t key, std::string_view name, std::uint32_t* type,
                                 std::vector<std::uint8_t>* data) {
    Statement query = Prepare("SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
    if (!query) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(query.get(), 1, key);
    BindText(query.get(), 2, name);
    const int step = sqlite3_step(query.get());
    // No row means either a missing value or a deleted key; CheckKey tells them apart.
    if (step == SQLITE_DONE) {
        const std::uint32_t error = CheckKey(key);
        return error != 0 ? error : kErrorFileNotFound;
    }
    if (step != SQLITE_ROW) {
        return Fail(step);
    }
    if (type != nullptr) {
        *type = static_cast<std::uint32_t>(sqlite3_column_int64(query.get(), 0));
    }
    if (data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(query.get(), 1));
        const int size = sqlite3_column_bytes(query.get(), 1);
        // A zero-length blob comes back as a null pointer. Both ends of the range are then null,
        // and the vector is emptied.
        data->assign(bytes, bytes == nullptr ? bytes : bytes + size);
    }
    return 0;
}

std::uint32_t Database::RemoveValue(std::int64_t key, std::string_view name) {
    Statement remove = Prepare("DELETE FROM vals WHERE key = ?1 AND name = ?2");
    if (!remove) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(remove.get(), 1, key);
    BindText(remove.get(), 2, name);
    if (const int step = sqlite3_step(remove.get()); step != SQLITE_DONE) {
        return Fail(step);
    }
    // sqlite3_changes counts the rows deleted by this statement. Zero means either no value by
    // that name or no key at all, and CheckKey decides which.
    if (sqlite3_changes(db_.get()) > 0) {
        return 0;
    }
    const std::uint32_t error = CheckKey(key);
    return error != 0 ? error : kErrorFileNotFound;
}

std::uint32_t Database::NameAt(const char* sql, std::int64_t key, std::uint32_t index,
                               std::string& name) {
    Statement query = Prepare(sql);
    if (!query) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(query.get(), 1, key);
    // ?2 is an OFFSET, so index 0 names the first row in the query's order and index 2 the third.
    sqlite3_bind_int64(query.get(), 2, index);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_ROW) {
        name = ColumnText(query.get(), 0);
        return 0;
    }
    if (step != SQLITE_DONE) {
        return Fail(step);
    }
    const std::uint32_t error = CheckKey(key);
    return error != 0 ? error : kErrorNoMoreItems;
}

std::uint32_t Database::ValueNameAt(std::int64_t key, std::uint32_t index, std::string& name) {
    // Rows are ordered by id, which an upsert keeps. Values therefore enumerate in creation order,
    // and rewriting one does not move it.
    return NameAt("SELECT name FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2", key, index,
                  name);
}

std::uint32_t Database::SubKeyNameAt(std::int64_t key, std::uint32_t index, std::string& name) {
    // Subkeys are sorted with the UPPERCASE collation, and id breaks ties. The order is thus
    // total, and each index names the same subkey across calls when nothing changes in between.
    return NameAt(
        "SELECT name FROM keys WHERE parent = ?1 ORDER BY name COLLATE UPPERCASE, id "
        "LIMIT 1 OFFSET ?2",
        key, index, name);
}

std::uint32_t Database::RemoveKey(std::int64_t id) {
    // Returns one row with two flags: whether the key is a root, and whether it has any child.
    Statement query = Prepare(
        "SELECT parent IS NULL, EXISTS(SELECT 1 FROM keys AS c WHERE c.parent = keys.id) "
        "FROM keys WHERE id = ?1");
    if (!query) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(query.get(), 1, id);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_DONE) {
        return kErrorKeyDeleted;
    }
    if (step != SQLITE_ROW) {
        return Fail(step);
    }
    if (sqlite3_column_int(query.get(), 0) != 0 || sqlite3_column_int(query.get(), 1) != 0) {
        return kErrorAccessDenied;
    }
    query.reset();
    Statement remove = Prepare("DELETE FROM keys WHERE id = ?1");
    if (!remove) {
        return Fail(sqlite3_errcode(db_.get()));
    }
    sqlite3_bind_int64(remove.get(), 1, id);
    // Deleting the key row also removes its values through ON DELETE CASCADE.
    const int removed = sqlite3_step(remove.get());
    return removed == SQLITE_DONE ? 0 : Fail(removed);
}

}  // namespace platform::registry_detail
