// setup-server: the maker's setup web service over HTTPS on the loopback address, for tests
// and the demonstration.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/setup-server/certificates.h"
#include "tools/setup-server/http_server.h"
#include "tools/setup-server/operator_access.h"
#include "tools/setup-server/report_store.h"
#include "tools/setup-server/routes.h"
#include "tools/setup-server/server_log.h"

namespace {

// Printed to standard output for --help, and to standard error after a parse error.
constexpr const char* kUsage =
    R"(Usage: setup-server --state DIR --content DIR [--port N] [--port-file FILE] [--log-dir DIR]
       setup-server --state DIR --init
       setup-server --help

The maker's setup web service, over HTTPS on 127.0.0.1 only.

Options:
  --state DIR       state folder, created and filled on first start:
                      ca.pem           the CA certificate; name it in the installer's
                                       deployment setting "CAFile"
                      ca-key.pem       its key
                      server.pem       the server certificate, for localhost, sec.localhost,
                                       files.localhost and 127.0.0.1, signed by the CA
                      server-key.pem   its key
                      operator-password  the operator's password (below), made at first start
                      setup-server.db  SQLite database: tables reports, uploads, upload_fields
                    The folder and its files are the owner's only: reports hold access keys.
  --content DIR     content folder (below)
  --port N          port to listen on; 0 (the default) lets the system choose
  --port-file FILE  also write the port, one line, to FILE once listening
  --init            only create the state folder's files, print the CA file and end
  --log-dir DIR     also write every output line to rotating log files in DIR (default
                    <state>/logs; "" for none): SETUP-SERVER_<host>_<date>_<time>.LOG, a new
                    file each UTC day and after 1,300,000 bytes, files older than 30 days
                    deleted, the folder kept within 10 MB

Requests (<suffix> is the text after "eftpos" in the path, e.g. "_Acme", or nothing):
  GET  /mkmi/eftpos<suffix>/eftpos.aspx?app=<name>
         setup configuration: <content>/setup/<suffix>/<name>.xml, the folder "default" when
         the suffix is empty; 404 when there is none
  GET  /mkmi/eftpos<suffix>/terminal.aspx?serial=<serial>&key=<key>
         terminal configuration: <content>/terminals/<serial>.xml; when
         <content>/terminals/<serial>.key exists, its first line is the access key the request
         must carry. An unknown terminal or a wrong key is answered with status 450.
  POST /mkmi/eftpos<suffix>/eftpos.aspx?app=complete
         completion report, form-urlencoded: kept with its raw body and fields
  POST /mkmi/eftpos<suffix>/eftpos.aspx?app=failed
         diagnostic upload, multipart: kept with its fields and the file part "InstallInfo"
  GET  /files/<name>               <content>/files/<name> as it is, read from the file while
                                   it is sent, so that large files cost no memory; 404 when
                                   there is none
  GET  /                           the reports and uploads kept, as a page (operator)
  GET  /uploads/<id>/archive       an upload's archive (operator)

The routes marked "operator" need HTTP Basic credentials: the user "operator" and the password
in <state>/operator-password, which is printed when it is made.

Limits: a report's body is at most 1 MiB and an upload's 64 MiB, however it is framed; a larger
one is answered 413 before it is read, and other requests may carry no body. A body cut short
or not well formed is answered 400 and nothing of it is kept. A connection must complete its
TLS handshake and the request's head within 5 seconds, and send each part of a body within 5
seconds of the last; it is closed otherwise. Connections are served side by side, so slow
clients do not hold up others.

Output: "listening on 127.0.0.1:<port>" once listening, then one line per request: method,
path (without the query, which may hold an access key) and status; bytes of the path that are
not printable ASCII are written as \xNN. SIGTERM or SIGINT stops it.
)";

// logDirGiven separates "--log-dir ''", which means no log files, from no --log-dir at all, which
// means <state>/logs.
struct Options {
    std::string stateDir;
    std::string contentDir;
    std::string portFile;
    std::string logDir;
    bool logDirGiven = false;
    int port = 0;
    bool init = false;
    bool help = false;
};

// Options are read left to right, and a repeated one keeps its last value. The word after an
// option that takes a value is always consumed as that value, even if it starts with "--". --help
// returns before the required-option checks, so "--help" alone succeeds. Otherwise --state is
// required, and --content too unless --init is given.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--init") {
            options.init = true;
        } else if (option == "--state" || option == "--content" || option == "--port" ||
                   option == "--port-file" || option == "--log-dir") {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (option == "--state") {
                options.stateDir = value;
            } else if (option == "--content") {
                options.contentDir = value;
            } else if (option == "--port-file") {
                options.portFile = value;
            } else if (option == "--log-dir") {
                options.logDir = value;
                options.logDirGiven = true;
            } else {
                char* end = nullptr;
                errno = 0;
                // end and errno reject "", "80x" and numbers too large for long. The range check
                // then rejects the rest, such as "-1" or "70000".
                const long port = std::strtol(value.c_str(), &end, 10);
                if (errno != 0 || end == value.c_str() || *end != '\0' || port < 0 ||
                    port > 65535) {
                    error = "--port needs a number from 0 to 65535";
                    return false;
                }
                options.port = static_cast<int>(port);
            }
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (options.help) {
        return true;
    }
    if (options.stateDir.empty()) {
        error = "--state is needed";
        return false;
    }
    if (!options.init && options.contentDir.empty()) {
        error = "--content is needed";
        return false;
    }
    return true;
}

// Written under a temporary name first, so that a reader never sees half a number.
bool WritePortFile(const std::string& path, int port) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        // If the file could not be opened the stream is already failed, so this check catches that
        // case too, and nothing is renamed.
        if (!out.flush()) {
            return false;
        }
    }
    // On POSIX, rename replaces path in one step when both names are on the same file system, so a
    // reader sees the old file or the whole new line.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The logger runs on the server's threads. This lock keeps each line whole, and in the same order,
// on standard output and in LogLine.
std::mutex outputLock;

void PrintLine(const std::string& line) {
    std::lock_guard lock(outputLock);
    // std::endl flushes, so a process reading standard output sees each line as soon as it is
    // printed.
    std::cout << line << std::endl;
    setup_server::LogLine(line);
}

}  // namespace

int main(int argc, char** argv) {
    // --version is looked for before parsing, so it is answered even beside options that would
    // fail to parse.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "setup-server " MARNOCK_VERSION "\n";
            return 0;
        }
    }
    // A client that goes away mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
    // Exit codes: 0 for help, version, --init and a normal stop; 2 for bad options; 1 for any
    // other failure.
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::cerr << "setup-server: " << error << "\n\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    // Everything the service makes (database, journals, logs, keys) is its owner's alone.
    ::umask(077);
    setup_server::KeepPrivate(options.stateDir);
    const std::string logDir = options.logDirGiven ? options.logDir : options.stateDir + "/logs";
    if (!logDir.empty()) {
        setup_server::KeepPrivate(logDir);
    }
    const setup_server::ServerLog serverLog(logDir);
    // The certificates, the database and the operator password are all made before the --init
    // check, so --init leaves every one of them in place.
    if (!setup_server::EnsureCertificates(options.stateDir, error)) {
        std::cerr << "setup-server: " << error << '\n';
        return 1;
    }
    setup_server::ReportStore store;
    if (!store.Open(options.stateDir + "/setup-server.db", error)) {
        std::cerr << "setup-server: " << error << '\n';
        return 1;
    }
    const auto certificates = setup_server::CertificatesIn(options.stateDir);
    PrintLine("CA certificate: " + certificates.caCertificate);
    std::string operatorPassword;
    bool madeNow = false;
    if (!setup_server::EnsureOperatorPassword(options.stateDir, operatorPassword, madeNow, error)) {
        std::cerr << "setup-server: " << error << '\n';
        return 1;
    }
    // Shown once, when it is made, and never written to the log files.
    if (madeNow) {
        // The password line bypasses PrintLine, which would also pass it to LogLine. The lock
        // still keeps it from interleaving with other output.
        std::lock_guard lock(outputLock);
        std::cout << "operator password (user \"" << setup_server::kOperatorUser
                  << "\"): " << operatorPassword << " (kept in " << options.stateDir
                  << "/operator-password)" << std::endl;
    }
    if (options.init) {
        return 0;
    }
    // The content folder is checked only after --init has returned, because --init needs none.
    if (!std::filesystem::is_directory(options.contentDir)) {
        std::cerr << "setup-server: the content folder " << options.contentDir
                  << " does not exist\n";
        return 1;
    }

    setup_server::HttpServerSettings settings;
    settings.certificateFile = certificates.serverCertificate;
    settings.keyFile = certificates.serverKey;
    // context points at store and is captured by reference. server is declared after both, so it
    // is destroyed first and its handler never outlives them.
    const setup_server::ServiceContext context{options.contentDir, &store, operatorPassword};
    setup_server::HttpServer server(
        settings, setup_server::BodyLimit,
        [&context](const setup_server::HttpRequest& request) {
            return setup_server::Route(context, request);
        },
        [](const setup_server::HttpRequest& request, int status) {
            // The line uses the path rather than the target, so the query is left out, and both
            // fields go through LogSafe.
            PrintLine(setup_server::LogSafe(request.method) + " " +
                      setup_server::LogSafe(request.path) + " " + std::to_string(status));
        });
    const int port = server.Listen(options.port, error);
    // Listen returns -1 with a reason. Port 0 is also treated as failure, because a successful
    // listen reports the port actually taken.
    if (port <= 0) {
        std::cerr << "setup-server: " << error << '\n';
        return 1;
    }
    // The port file is written only once listening, so it holds the system's choice when --port is
    // 0.
    if (!options.portFile.empty() && !WritePortFile(options.portFile, port)) {
        std::cerr << "setup-server: cannot write the port file " << options.portFile << '\n';
        return 1;
    }
    PrintLine("listening on 127.0.0.1:" + std::to_string(port));
    // Run returns once a signal or Stop ends serving, and "stopped" is then the last line.
    server.Run();
    PrintLine("stopped");
    return 0;
}
