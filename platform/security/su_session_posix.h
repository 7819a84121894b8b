// Inside the layer: a command run under another account by the system's own su, on a pseudo-
// terminal of its own, with the password typed in when su asks for it.
// Linux only: Windows provides logons itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/security/secure_buffer.h"

namespace platform::security_detail {

struct SuRequest {
    std::string user;
    const SecureBytes* password = nullptr;  // UTF-8, without a line end
    // A command for /bin/sh -c, run as the account once su has let it in.
    std::string command;
    // Entries set in the environment over the caller's own.
    std::vector<std::pair<std::string, std::string>> environment;
};

// One run of su. su is always asked by an account other than root (a caller running as root
// asks as the unprivileged "nobody"), so that it checks the password whoever calls. The
// password goes to su only through the terminal, once su has turned the terminal's echo off
// to read it: never as an argument or in the environment.
class SuSession {
public:
    SuSession() = default;
    SuSession(const SuSession&) = delete;
    SuSession& operator=(const SuSession&) = delete;
    // Closes the terminal; su and the command see a hang-up if they still run.
    ~SuSession();

    // Starts su in a new session and process group, with the terminal as its controlling
    // terminal, and answers its password question. 0 once the command runs as the account
    // (it printed the start mark that only it can print); 1326 when su refused the account or
    // the password; 2 or 5 when su cannot be run; 1460 when su neither let the command in
    // nor refused within half a minute.
    std::uint32_t Start(const SuRequest& request);

    // Copies what the command writes to its terminal to the stream (none: drops it) until su
    // has ended, and gives its exit status: the command's own, or 128 and the signal's number
    // when a signal ended it.
    int Finish(std::FILE* relay);

    pid_t Pid() const { return pid_; }

private:
    void Relay(std::FILE* relay, const char* data, std::size_t size);
    int Reap(bool wait);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string pending_;  // what the command wrote while the start mark was looked for
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace platform::security_detail
