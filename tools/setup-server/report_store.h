// The setup web service's database: completion reports and diagnostic uploads, in SQLite.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/sqlite_handle_posix.h"
#include "tools/setup-server/zip_listing.h"

namespace setup_server {

// The fields of a completion report; an absent field stays empty (NULL in the database).
inline constexpr const char* kReportFields[] = {
    "reco",         "success",      "action",    "productName", "productVersion",
    "setupVersion", "computerName", "lastError", "serialNo",    "accessKey"};

struct StoredReport {
    std::int64_t id = 0;
    std::string received;  // UTC, ISO 8601
    std::string suffix;
    std::map<std::string, std::string> fields;  // only the fields that were sent
};

struct StoredUpload {
    std::int64_t id = 0;
    std::string received;
    std::string suffix;
    std::map<std::string, std::string> fields;  // every part that is not a file
    std::string fileName;                       // of the "InstallInfo" part; empty without one
    std::string contentType;
    std::int64_t archiveSize = -1;  // -1 when no archive came
    // The completion report of the same run: the latest report from the same computer and
    // suffix before the upload came; 0 when there is none.
    std::int64_t report = 0;
    std::vector<ZipEntry> entries;  // from the archive's central directory
    std::string entriesError;       // why the archive could not be listed; empty when it could
};

class ReportStore {
public:
    // Opens (creating when needed) the database; false with a reason.
    bool Open(const std::string& path, std::string& error);

    // Keeps a report: its raw body and every known field that it holds. False on failure.
    bool AddReport(const std::string& suffix, const std::string& body,
                   const std::multimap<std::string, std::string>& fields);
    // Keeps an upload: its plain fields and, when present, the archive part.
    struct Archive {
        std::string fileName;
        std::string contentType;
        std::string bytes;
    };
    bool AddUpload(const std::string& suffix, const std::multimap<std::string, std::string>& fields,
                   const std::optional<Archive>& archive);

    std::vector<StoredReport> Reports();
    std::vector<StoredUpload> Uploads();
    std::optional<Archive> UploadArchive(std::int64_t id);

private:
    std::mutex lock_;  // one connection, used by every request thread in turn
    platform::SqliteConnection database_;
};

}  // namespace setup_server
