// Owning handles for SQLite connections and statements.
// Linux only: internal to the registry's database and the tools that keep SQLite
// databases of their own (setup-server).
#pragma once

#include <sqlite3.h>

#include <memory>

namespace platform {

struct SqliteConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

}  // namespace platform
