// setup-server: the maker's setup web service over HTTPS on the loopback address, for tests
// and the demonstration.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/setup-server/certificates.h"
#include "tools/setup-server/report_store.h"
#include "tools/setup-server/routes.h"
#include "tools/setup-server/server_log.h"

namespace {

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
                      server.pem       the server certificate, for localhost, *.localhost,
                                       sec.localhost and 127.0.0.1, signed by the CA
                      server-key.pem   its key
                      setup-server.db  SQLite database: tables reports, uploads, upload_fields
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
  GET  /                           the reports and uploads kept, as a page
  GET  /uploads/<id>/archive       an upload's archive

Output: "listening on 127.0.0.1:<port>" once listening, then one line per request: method,
path (without the query, which may hold an access key) and status. SIGTERM or SIGINT stops it.
)";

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
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::mutex outputLock;

void PrintLine(const std::string& line) {
    std::lock_guard lock(outputLock);
    std::cout << line << std::endl;
    setup_server::LogLine(line);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "setup-server " MARNOCK_VERSION "\n";
            return 0;
        }
    }
    // A client that goes away mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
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
    std::error_code created;
    std::filesystem::create_directories(options.stateDir, created);
    const setup_server::ServerLog serverLog(options.logDirGiven ? options.logDir
                                                                : options.stateDir + "/logs");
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
    if (options.init) {
        return 0;
    }
    if (!std::filesystem::is_directory(options.contentDir)) {
        std::cerr << "setup-server: the content folder " << options.contentDir
                  << " does not exist\n";
        return 1;
    }

    // Stop signals are taken by one thread of our own; every thread made after this inherits
    // the mask, so none of the server's threads is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::SSLServer server(certificates.serverCertificate.c_str(),
                              certificates.serverKey.c_str());
    if (!server.is_valid()) {
        std::cerr << "setup-server: the server certificate cannot be used\n";
        return 1;
    }
    // One request per connection: a stop then never waits for idle connections to time out.
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(64u * 1024 * 1024);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        PrintLine(request.method + " " + request.path + " " + std::to_string(response.status));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("Internal error\n", "text/plain");
        });
    const setup_server::ServiceContext context{options.contentDir, &store};
    setup_server::InstallRoutes(server, context);
    // The library listens with a backlog of 5: connections arriving together overflow it, and
    // each one dropped waits a second for its SYN to be sent again. The listening socket is
    // caught as it is made and given the system's limit once it listens.
    int listeningSocket = -1;
    server.set_socket_options([&listeningSocket](socket_t fd) {
        httplib::default_socket_options(fd);
        listeningSocket = fd;
    });

    const int port = options.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        std::cerr << "setup-server: cannot listen on 127.0.0.1:" << options.port << '\n';
        return 1;
    }
    if (listeningSocket >= 0) {
        listen(listeningSocket, SOMAXCONN);
    }
    if (!options.portFile.empty() && !WritePortFile(options.portFile, port)) {
        std::cerr << "setup-server: cannot write the port file " << options.portFile << '\n';
        return 1;
    }
    PrintLine("listening on 127.0.0.1:" + std::to_string(port));

    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &finished, &signalled, &stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        signalled = true;
        // A stop that comes before the server runs would be lost, so ask until it has ended.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server.listen_after_bind();
    finished = true;
    if (!signalled) {
        // The server ended by itself: wake the stopper.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    PrintLine("stopped");
    return 0;
}
