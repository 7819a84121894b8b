// Completion reports and diagnostic uploads kept in SQLite.
#include "tools/setup-server/report_store.h"

#include <chrono>
#include <ctime>

namespace setup_server {
namespace {

// Run on each Open as several statements through sqlite3_exec. IF NOT EXISTS lets it run against a
// database that already exists, and WAL journaling lets readers go on while a write is under way.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS reports(
    id INTEGER PRIMARY KEY, received TEXT NOT NULL, suffix TEXT NOT NULL, body BLOB NOT NULL,
    reco TEXT, success TEXT, action TEXT, productName TEXT, productVersion TEXT,
    setupVersion TEXT, computerName TEXT, lastError TEXT, serialNo TEXT, accessKey TEXT);
CREATE TABLE IF NOT EXISTS uploads(
    id INTEGER PRIMARY KEY, received TEXT NOT NULL, suffix TEXT NOT NULL,
    setupVersion TEXT, computerName TEXT, fileName TEXT, contentType TEXT, archive BLOB);
CREATE TABLE IF NOT EXISTS upload_fields(
    upload INTEGER NOT NULL REFERENCES uploads(id), name TEXT NOT NULL, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS upload_entries(
    upload INTEGER NOT NULL REFERENCES uploads(id), position INTEGER NOT NULL,
    name TEXT NOT NULL, size INTEGER NOT NULL, compressedSize INTEGER NOT NULL,
    method INTEGER NOT NULL);
)sql";

// Columns that databases of earlier versions lack; adding one that exists fails harmlessly.
constexpr const char* kAddedColumns[] = {
    "ALTER TABLE uploads ADD COLUMN report INTEGER",
    "ALTER TABLE uploads ADD COLUMN entriesError TEXT",
};

using Statement = platform::SqliteStatement;

// On an SQL error this returns a wrapper around a null statement, so every caller tests the result
// before binding.
Statement Prepare(sqlite3* database, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
    return Statement(statement);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as the result of UtcNow can be
// bound.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Bound without a copy: an archive may be tens of megabytes, and every caller steps the
// statement while the bytes are still its own.
void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    // The column is read as a blob, so the bytes come back as stored with no text conversion; the
    // size is asked for after the pointer, and NULL gives an empty string.
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data != nullptr
               ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
               : std::string();
}

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", 20 characters, well within the 32-byte buffer;
// it fills each received column.
std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

const std::string* FirstValue(const std::multimap<std::string, std::string>& fields,
                              const std::string& name) {
    // Gives nullptr for an absent name, so a missing field can be told from a field sent empty.
    const auto found = fields.find(name);
    return found != fields.end() ? &found->second : nullptr;
}

// Binds a field's first value, or NULL when it was not sent.
void BindField(sqlite3_stmt* statement, int index,
               const std::multimap<std::string, std::string>& fields, const std::string& name) {
    if (const std::string* value = FirstValue(fields, name)) {
        BindText(statement, index, *value);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

}  // namespace

bool ReportStore::Open(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is taken over even when opening fails, since SQLite may still hand back one that
    // must be closed.
    database_.reset(raw);
    if (opened != SQLITE_OK) {
        error = "cannot open the database " + path + ": " + sqlite3_errstr(opened);
        return false;
    }
    // A statement waits up to 5000 ms for a lock held by another connection before it fails as
    // busy.
    sqlite3_busy_timeout(raw, 5000);
    if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "cannot prepare the database " + path + ": " + sqlite3_errmsg(raw);
        return false;
    }
    // Errors are ignored: where the column already exists the ALTER fails and changes nothing.
    for (const char* column : kAddedColumns) {
        sqlite3_exec(raw, column, nullptr, nullptr, nullptr);
    }
    return true;
}

bool ReportStore::AddReport(const std::string& suffix, const std::string& body,
                            const std::multimap<std::string, std::string>& fields) {
    // Each method holds lock_ for its whole run, because the single connection is shared.
    std::lock_guard lock(lock_);
    Statement insert = Prepare(database_.get(),
                               "INSERT INTO reports(received, suffix, body, reco, success, action,"
                               " productName, productVersion, setupVersion, computerName,"
                               " lastError, serialNo, accessKey)"
                               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) {
        return false;
    }
    BindText(insert.get(), 1, UtcNow());
    BindText(insert.get(), 2, suffix);
    BindBlob(insert.get(), 3, body);
    // Parameters 4 to 13 follow kReportFields in order, which must match the column list above;
    // for example, "reco" binds to 4 and "accessKey" to 13. Other fields are kept only in the raw
    // body.
    int index = 4;
    for (const char* name : kReportFields) {
        BindField(insert.get(), index++, fields, name);
    }
    // Success only when the row was written.
    return sqlite3_step(insert.get()) == SQLITE_DONE;
}

bool ReportStore::AddUpload(const std::string& suffix,
                            const std::multimap<std::string, std::string>& fields,
                            const std::optional<Archive>& archive) {
    std::lock_guard lock(lock_);
    sqlite3* database = database_.get();
    // The transaction makes the upload row, its fields and its entries appear together or not at
    // all.
    if (sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    // The report of the same run came just before: the installer reports, then uploads.
    std::int64_t report = 0;
    // "IS ?" also matches when both sides are NULL, so an upload without computerName links to the
    // newest report that also lacks one.
    Statement latest = Prepare(database,
                               "SELECT id FROM reports WHERE computerName IS ? AND suffix = ?"
                               " ORDER BY id DESC LIMIT 1");
    if (latest) {
        BindField(latest.get(), 1, fields, "computerName");
        BindText(latest.get(), 2, suffix);
        if (sqlite3_step(latest.get()) == SQLITE_ROW) {
            report = sqlite3_column_int64(latest.get(), 0);
        }
    }
    // A listing failure does not refuse the upload: the archive is still stored, with the reason
    // in entriesError.
    std::vector<ZipEntry> entries;
    std::string entriesError;
    if (archive) {
        ListZipEntries(archive->bytes, entries, entriesError);
    }
    Statement insert = Prepare(database,
                               "INSERT INTO uploads(received, suffix, setupVersion, computerName,"
                               " fileName, contentType, archive, report, entriesError)"
                               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bool stored = insert != nullptr;
    if (stored) {
        BindText(insert.get(), 1, UtcNow());
        BindText(insert.get(), 2, suffix);
        BindField(insert.get(), 3, fields, "setupVersion");
        BindField(insert.get(), 4, fields, "computerName");
        // Parameters left unbound stay NULL: file name, type and bytes without an archive, report
        // when none was found, entriesError when listing worked.
        if (archive) {
            BindText(insert.get(), 5, archive->fileName);
            BindText(insert.get(), 6, archive->contentType);
            BindBlob(insert.get(), 7, archive->bytes);
        }
        if (report != 0) {
            sqlite3_bind_int64(insert.get(), 8, report);
        }
        if (!entriesError.empty()) {
            BindText(insert.get(), 9, entriesError);
        }
        stored = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
    // The id of the new uploads row, which ties each fields and entries row to it.
    const sqlite3_int64 upload = sqlite3_last_insert_rowid(database);
    Statement field =
        Prepare(database, "INSERT INTO upload_fields(upload, name, value) VALUES(?, ?, ?)");
    // Each plain field is kept, duplicates included; once a step has failed the loop stops and the
    // transaction is rolled back.
    for (const auto& [name, value] : fields) {
        if (!stored || !field) {
            stored = false;
            break;
        }
        // Reset before each reuse so the statement can be stepped again; all three parameters are
        // bound anew.
        sqlite3_reset(field.get());
        sqlite3_bind_int64(field.get(), 1, upload);
        BindText(field.get(), 2, name);
        BindText(field.get(), 3, value);
        stored = sqlite3_step(field.get()) == SQLITE_DONE;
    }
    Statement entry = Prepare(database,
                              "INSERT INTO upload_entries(upload, position, name, size,"
                              " compressedSize, method) VALUES(?, ?, ?, ?, ?, ?)");
    // position keeps the archive's own order, which Uploads reads back through ORDER BY position.
    for (std::size_t i = 0; stored && i < entries.size(); ++i) {
        stored = entry != nullptr;
        if (!stored) {
            break;
        }
        sqlite3_reset(entry.get());
        sqlite3_bind_int64(entry.get(), 1, upload);
        sqlite3_bind_int64(entry.get(), 2, static_cast<sqlite3_int64>(i));
        BindText(entry.get(), 3, entries[i].name);
        sqlite3_bind_int64(entry.get(), 4, entries[i].size);
        sqlite3_bind_int64(entry.get(), 5, entries[i].compressedSize);
        sqlite3_bind_int64(entry.get(), 6, entries[i].method);
        stored = sqlite3_step(entry.get()) == SQLITE_DONE;
    }
    // After any failed step everything since BEGIN is rolled back; the method returns whether all
    // rows were written.
    sqlite3_exec(database, stored ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return stored;
}

std::vector<StoredReport> ReportStore::Reports() {
    std::lock_guard lock(lock_);
    std::vector<StoredReport> reports;
    // Newest first.
    Statement select = Prepare(database_.get(),
                               "SELECT id, received, suffix, reco, success, action, productName,"
                               " productVersion, setupVersion, computerName, lastError, serialNo,"
                               " accessKey FROM reports ORDER BY id DESC");
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        StoredReport report;
        report.id = sqlite3_column_int64(select.get(), 0);
        report.received = ColumnText(select.get(), 1);
        report.suffix = ColumnText(select.get(), 2);
        int column = 3;
        for (const char* name : kReportFields) {
            // A NULL column means the field was not sent, so it stays out of fields; a field sent
            // empty is kept as "".
            if (sqlite3_column_type(select.get(), column) != SQLITE_NULL) {
                report.fields[name] = ColumnText(select.get(), column);
            }
            ++column;
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

std::vector<StoredUpload> ReportStore::Uploads() {
    std::lock_guard lock(lock_);
    std::vector<StoredUpload> uploads;
    // Three statements are prepared once; the two child queries are reset and bound again for each
    // upload row.
    Statement select = Prepare(database_.get(),
                               "SELECT id, received, suffix, fileName, contentType,"
                               " length(archive), archive IS NULL, report, entriesError"
                               " FROM uploads ORDER BY id DESC");
    Statement fields =
        Prepare(database_.get(), "SELECT name, value FROM upload_fields WHERE upload = ?");
    Statement entries = Prepare(database_.get(),
                                "SELECT name, size, compressedSize, method FROM upload_entries"
                                " WHERE upload = ? ORDER BY position");
    // If any of the three could not be prepared, the result is empty.
    while (select && fields && entries && sqlite3_step(select.get()) == SQLITE_ROW) {
        StoredUpload upload;
        upload.id = sqlite3_column_int64(select.get(), 0);
        upload.received = ColumnText(select.get(), 1);
        upload.suffix = ColumnText(select.get(), 2);
        upload.fileName = ColumnText(select.get(), 3);
        upload.contentType = ColumnText(select.get(), 4);
        // Column 6 is 1 when no archive was stored, which gives -1; otherwise column 5 is the
        // archive's length in bytes.
        upload.archiveSize =
            sqlite3_column_int(select.get(), 6) != 0 ? -1 : sqlite3_column_int64(select.get(), 5);
        // A NULL report reads as 0 and a NULL entriesError as "", the values StoredUpload uses for
        // "none".
        upload.report = sqlite3_column_int64(select.get(), 7);
        upload.entriesError = ColumnText(select.get(), 8);
        sqlite3_reset(fields.get());
        sqlite3_bind_int64(fields.get(), 1, upload.id);
        while (sqlite3_step(fields.get()) == SQLITE_ROW) {
            upload.fields.emplace(ColumnText(fields.get(), 0), ColumnText(fields.get(), 1));
        }
        sqlite3_reset(entries.get());
        sqlite3_bind_int64(entries.get(), 1, upload.id);
        while (sqlite3_step(entries.get()) == SQLITE_ROW) {
            ZipEntry entry;
            entry.name = ColumnText(entries.get(), 0);
            // The stored 64-bit values are narrowed back to ZipEntry's field types.
            entry.size = static_cast<std::uint32_t>(sqlite3_column_int64(entries.get(), 1));
            entry.compressedSize =
                static_cast<std::uint32_t>(sqlite3_column_int64(entries.get(), 2));
            entry.method = static_cast<std::uint16_t>(sqlite3_column_int(entries.get(), 3));
            upload.entries.push_back(std::move(entry));
        }
        uploads.push_back(std::move(upload));
    }
    return uploads;
}

std::optional<ReportStore::Archive> ReportStore::UploadArchive(std::int64_t id) {
    std::lock_guard lock(lock_);
    Statement select =
        Prepare(database_.get(), "SELECT fileName, contentType, archive FROM uploads WHERE id = ?");
    if (!select) {
        return std::nullopt;
    }
    sqlite3_bind_int64(select.get(), 1, id);
    // An unknown id and an upload stored without an archive both give nullopt.
    if (sqlite3_step(select.get()) != SQLITE_ROW ||
        sqlite3_column_type(select.get(), 2) == SQLITE_NULL) {
        return std::nullopt;
    }
    return Archive{ColumnText(select.get(), 0), ColumnText(select.get(), 1),
                   ColumnText(select.get(), 2)};
}

}  // namespace setup_server
