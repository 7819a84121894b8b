// setup-server's own log files, written through the shared library's default log adapter.
#pragma once

#include <string>

namespace setup_server {

// While it lives, every line the server prints and every line of the shared library also goes
// to log files in the folder: "SETUP-SERVER_<HOST>_<date>_<time>.LOG", a new file each UTC day
// and after 1,300,000 bytes, written by the library's writer thread. Files older than
// kKeepDays days are deleted at start, and the writer keeps the folder within 10 MB and the
// volume's free space above 10 MB. An empty folder writes no files.
class ServerLog {
public:
    static constexpr int kKeepDays = 30;

    explicit ServerLog(const std::string& folder);
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;
    // Writes what is queued and closes the file.
    ~ServerLog();

    bool Active() const { return active_; }

private:
    bool active_ = false;
};

// A line for the log files, when they are on.
void LogLine(const std::string& line);

// A client's text as one line may carry it: printable ASCII stays, a backslash is doubled, and
// every other byte (line ends, controls, bytes above 0x7E) is written as \xNN, so that no
// request can start a line of its own or pass for the service's words.
std::string LogSafe(const std::string& text);

// Makes a folder of the service's state or logs, and what is already in it, its owner's only:
// the reports there carry access keys.
void KeepPrivate(const std::string& folder);

}  // namespace setup_server
