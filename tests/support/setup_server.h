// The maker's setup web service (the real setup-server) run as a child process for one test,
// with its own content and state folders, and what it stored read back from its database.
//
// Linking: a test that uses this links SQLite::SQLite3 and marnock_platform, and depends on the
// setup-server target. The child gets SIGTERM when the thread that started it ends, so a test
// that crashes leaves no server behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

struct StoredReport {
    std::int64_t id = 0;
    std::string suffix;                         // "" or e.g. "_Acme"
    std::string body;                           // the raw form-urlencoded body
    std::map<std::string, std::string> fields;  // only the fields that were sent
};

struct StoredUpload {
    std::int64_t id = 0;
    std::string suffix;
    std::map<std::string, std::string> fields;  // parts without a file
    std::string fileName;                       // of the "InstallInfo" part
    std::string contentType;
    std::optional<std::string> archive;  // its bytes; none when no such part came
};

class SetupServer {
public:
    // Starts the server with <dir>/setup-server/{content,state}; Started() tells whether it
    // listens. A content folder with setup/default and terminals is made ready.
    explicit SetupServer(const std::string& dir)
        : base_(dir + "/setup-server"), content_(base_ + "/content"), state_(base_ + "/state") {
        std::filesystem::create_directories(content_ + "/setup/default");
        std::filesystem::create_directories(content_ + "/terminals");
        std::filesystem::create_directories(state_);
        Start();
    }
    SetupServer(const SetupServer&) = delete;
    SetupServer& operator=(const SetupServer&) = delete;
    ~SetupServer() { Stop(); }

    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    // The server's process, for what /proc tells of it.
    pid_t Pid() const { return pid_; }
    // The deployment setting "Domain": "sec." + it is the host the installer asks.
    std::string Domain() const { return "localhost:" + std::to_string(port_); }
    std::string Host() const { return "sec." + Domain(); }
    // "https://sec.localhost:PORT" followed by the path and query.
    std::string Url(const std::string& pathAndQuery) const {
        return "https://" + Host() + pathAndQuery;
    }
    const std::string& ContentDir() const { return content_; }
    const std::string& StateDir() const { return state_; }
    std::string CaFile() const { return state_ + "/ca.pem"; }
    // Everything the server printed so far: its start lines and one line per request.
    std::string Output() const { return ReadFile(base_ + "/output.txt"); }

    // The operator's password the server made in its state folder.
    std::string OperatorPassword() const {
        const std::string text = ReadFile(state_ + "/operator-password");
        return text.substr(0, text.find('\n'));
    }

    // What curl got for a GET: the status (0 when there was no answer) and the body.
    struct CurlAnswer {
        int status = 0;
        std::string body;
        std::string headers;
    };
    // GETs a path with curl, which checks the server against the CA file; as the operator
    // unless another user:password, or "" for none, is given.
    CurlAnswer CurlGet(const std::string& pathAndQuery,
                       std::optional<std::string> credential = std::nullopt) const {
        const std::string bodyFile = base_ + "/curl-body.bin";
        const std::string headerFile = base_ + "/curl-headers.txt";
        std::filesystem::remove(bodyFile);
        std::filesystem::remove(headerFile);
        std::vector<std::string> args = {"-sS", "--cacert", CaFile(), "-o",          bodyFile,
                                         "-D",  headerFile, "-w",     "%{http_code}"};
        const std::string user = credential ? *credential : "operator:" + OperatorPassword();
        if (!user.empty()) {
            args.insert(args.end(), {"-u", user});
        }
        args.push_back(Url(pathAndQuery));
        const auto run = RunProgram("/usr/bin/curl", args);
        CurlAnswer answer;
        answer.status = std::atoi(run.out.c_str());
        answer.body = ReadFile(bodyFile);
        answer.headers = ReadFile(headerFile);
        return answer;
    }

    // The setup configuration served for the suffix ("" for none) and configuration name.
    void PutSetupConfig(const std::string& suffix, const std::string& name,
                        const std::string& xml) const {
        const std::string folder = content_ + "/setup/" + (suffix.empty() ? "default" : suffix);
        std::filesystem::create_directories(folder);
        WriteText(folder + "/" + name + ".xml", xml);
    }
    // A terminal's configuration; with an access key, only requests carrying it get it.
    void PutTerminalConfig(const std::string& serial, const std::string& xml,
                           const std::optional<std::string>& accessKey = std::nullopt) const {
        WriteText(content_ + "/terminals/" + serial + ".xml", xml);
        if (accessKey) {
            WriteText(content_ + "/terminals/" + serial + ".key", *accessKey + "\n");
        }
    }

    // Points the deployment settings of the system root in use at this server: "Domain" and
    // "CAFile", with "VerifyServer" 1. True when the registry took them.
    bool WriteDeploymentSettings() const {
        platform::RegKey key;
        return platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                        "SOFTWARE\\Brenmoor\\Setup", key) == 0 &&
               key.SetString("Domain", Domain()) == 0 && key.SetString("CAFile", CaFile()) == 0 &&
               key.SetDword("VerifyServer", 1) == 0;
    }

    std::vector<StoredReport> Reports() const {
        std::vector<StoredReport> reports;
        static constexpr const char* kFields[] = {
            "reco",         "success",      "action",    "productName", "productVersion",
            "setupVersion", "computerName", "lastError", "serialNo",    "accessKey"};
        Query(
            "SELECT id, suffix, body, reco, success, action, productName, productVersion,"
            " setupVersion, computerName, lastError, serialNo, accessKey FROM reports"
            " ORDER BY id",
            [&reports](sqlite3_stmt* row) {
                StoredReport report;
                report.id = sqlite3_column_int64(row, 0);
                report.suffix = Column(row, 1);
                report.body = Column(row, 2);
                for (int i = 0; i < 10; ++i) {
                    if (sqlite3_column_type(row, 3 + i) != SQLITE_NULL) {
                        report.fields[kFields[i]] = Column(row, 3 + i);
                    }
                }
                reports.push_back(std::move(report));
            });
        return reports;
    }

    std::vector<StoredUpload> Uploads() const {
        std::vector<StoredUpload> uploads;
        Query("SELECT id, suffix, fileName, contentType, archive FROM uploads ORDER BY id",
              [&uploads](sqlite3_stmt* row) {
                  StoredUpload upload;
                  upload.id = sqlite3_column_int64(row, 0);
                  upload.suffix = Column(row, 1);
                  upload.fileName = Column(row, 2);
                  upload.contentType = Column(row, 3);
                  if (sqlite3_column_type(row, 4) != SQLITE_NULL) {
                      upload.archive = Column(row, 4);
                  }
                  uploads.push_back(std::move(upload));
              });
        for (StoredUpload& upload : uploads) {
            Query(
                "SELECT name, value FROM upload_fields WHERE upload = " + std::to_string(upload.id),
                [&upload](sqlite3_stmt* row) {
                    upload.fields.emplace(Column(row, 0), Column(row, 1));
                });
        }
        return uploads;
    }

    // Sends SIGTERM and waits for the server to end; its exit code, -1 when it did not end
    // normally or was not running.
    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        port_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    static std::string Column(sqlite3_stmt* row, int column) {
        const void* data = sqlite3_column_blob(row, column);
        const int size = sqlite3_column_bytes(row, column);
        return data != nullptr
                   ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                   : std::string();
    }

    template <typename OnRow>
    void Query(const std::string& sql, OnRow onRow) const {
        struct Closer {
            void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
        };
        struct Finalizer {
            void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
        };
        sqlite3* raw = nullptr;
        const std::string path = state_ + "/setup-server.db";
        const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        std::unique_ptr<sqlite3, Closer> database(raw);
        if (opened != SQLITE_OK) {
            return;
        }
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr);
        std::unique_ptr<sqlite3_stmt, Finalizer> rows(statement);
        while (rows && sqlite3_step(statement) == SQLITE_ROW) {
            onRow(statement);
        }
    }

    void Start() {
        const std::string program = BuiltProgram("tools/setup-server/setup-server");
        const std::string portFile = base_ + "/port";
        const std::string output = base_ + "/output.txt";
        // A port file left by an earlier server of the same folders would be taken for ours.
        std::filesystem::remove(portFile);
        std::vector<std::string> args = {program,  "--state",     state_,  "--content",
                                         content_, "--port-file", portFile};
        const pid_t child = StartBackground(args, output);
        if (child < 0) {
            return;
        }
        pid_ = child;
        // The port file appears, whole, once the server listens; certificates are made first.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            const std::string port = ReadFile(portFile);
            if (!port.empty()) {
                port_ = std::stoi(port);
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string base_;
    std::string content_;
    std::string state_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Makes a state folder with a CA of its own, which no running server uses; returns its CA file.
inline std::string MakeUnrelatedCa(const std::string& stateDir) {
    RunProgram(BuiltProgram("tools/setup-server/setup-server"), {"--state", stateDir, "--init"});
    return stateDir + "/ca.pem";
}

}  // namespace testing_support
