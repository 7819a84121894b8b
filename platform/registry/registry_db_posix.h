// The registry's SQLite database: one connection per process and system root, and its queries.
// Linux only: Windows provides the registry itself.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/sqlite_handle_posix.h"

namespace platform::registry_detail {

using Statement = SqliteStatement;

// Every query runs with Mutex() held; a RegKey call takes it for its whole work.
class Database {
public:
    // The database of the system root in use, created with its default keys and values on first
    // use. Returns a Windows error code.
    static std::uint32_t ForCurrentSysroot(std::shared_ptr<Database>& db);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::mutex& Mutex() { return mutex_; }
    std::int64_t MachineId() const { return machineId_; }

    std::uint32_t Exec(const char* sql);
    // Whether the key still exists; 0, or 1018 when it was deleted, or a database error.
    std::uint32_t CheckKey(std::int64_t id);
    // Follows a backslash-separated path of names from a key; with create, missing keys are
    // made. 2 when a key is missing and create is off.
    std::uint32_t Walk(std::int64_t start, std::string_view path, bool create, std::int64_t& id,
                       bool* created);
    std::uint32_t PutValue(std::int64_t key, std::string_view name, std::uint32_t type,
                           const void* data, std::size_t size);
    // 2 when there is no such value (or 1018 when the key is gone).
    std::uint32_t GetValue(std::int64_t key, std::string_view name, std::uint32_t* type,
                           std::vector<std::uint8_t>* data);
    std::uint32_t RemoveValue(std::int64_t key, std::string_view name);
    // 259 past the end.
    std::uint32_t ValueNameAt(std::int64_t key, std::uint32_t index, std::string& name);
    std::uint32_t SubKeyNameAt(std::int64_t key, std::uint32_t index, std::string& name);
    // Deletes a key without subkeys; 5 for one with subkeys or a root.
    std::uint32_t RemoveKey(std::int64_t id);

private:
    Database() = default;
    std::uint32_t OpenFile(const std::string& path);
    std::uint32_t Populate();
    Statement Prepare(const char* sql);
    // The name in the first column of the query's row at the index (?2) for the key (?1); 259
    // past the last row, or the key's own error when the key is gone.
    std::uint32_t NameAt(const char* sql, std::int64_t key, std::uint32_t index, std::string& name);
    std::uint32_t Fail(int code) const;

    std::mutex mutex_;
    SqliteConnection db_;
    std::string path_;
    pid_t pid_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::int64_t machineId_ = 0;
};

// BEGIN IMMEDIATE on construction (so a read that leads to a write never has to be retried),
// ROLLBACK on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db), error_(db.Exec("BEGIN IMMEDIATE")) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (error_ == 0 && !committed_) {
            db_.Exec("ROLLBACK");
        }
    }
    std::uint32_t Error() const { return error_; }
    std::uint32_t Commit() {
        const std::uint32_t error = db_.Exec("COMMIT");
        committed_ = error == 0;
        return error;
    }

private:
    Database& db_;
    std::uint32_t error_;
    bool committed_ = false;
};

}  // namespace platform::registry_detail
