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

}  // namespace setup_server
