// The run-time files of the services: one small file per fact, each written whole by rename.
// Linux only: Windows provides the service control manager itself.
#include "platform/services/service_runtime_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"
#include "platform/processes/process_spawn_posix.h"
#include "platform/services/service_control.h"

namespace platform::service_detail {
namespace {

constexpr char kProcessFile[] = "/process";
constexpr char kRunningFile[] = "/running";
constexpr char kStoppingFile[] = "/stopping";
// What a file is written as beside its place: "<file>.new.<writer's process id>".
constexpr char kBesideInfix[] = ".new.";

// A file holds one mark, or two: the process file adds the process that started it.
bool ReadMark(const std::string& path, ProcessMark& mark, ProcessMark* second = nullptr) {
    std::ifstream in(path);
    long long pid = 0;
    unsigned long long startTime = 0;
    if (!(in >> pid >> startTime) || pid <= 0) {
        return false;
    }
    mark.pid = static_cast<pid_t>(pid);
    mark.startTime = startTime;
    if (second != nullptr) {
        *second = {};
        if (!(in >> pid >> startTime) || pid <= 0) {
            return false;
        }
        second->pid = static_cast<pid_t>(pid);
        second->startTime = startTime;
    }
    return true;
}

// Written beside and renamed into place, so that a reader never sees half a file. A writer
// that ends in between leaves the file beside; RemoveLeftovers takes it away.
bool WriteMark(const std::string& path, const ProcessMark& mark,
               const ProcessMark* second = nullptr) {
    const std::string temporary = path + kBesideInfix + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << mark.pid << ' ' << mark.startTime;
        if (second != nullptr) {
            out << ' ' << second->pid << ' ' << second->startTime;
        }
        out << '\n';
        if (!out.flush()) {
            SetLastErrorFromErrno(errno, temporary);
            return false;
        }
    }
    TestPoint("written");
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        SetLastErrorFromErrno(errno, path);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool MarkMatches(const std::string& path, const ProcessMark& process) {
    ProcessMark mark;
    return ReadMark(path, mark) && mark == process;
}

// Removes the files that writers which have ended left beside their places. A writer that
// lives may be about to rename its file: its files stay (a process id used again keeps a
// leftover only until that process ends too).
void RemoveLeftovers(const std::string& dir) {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        const std::size_t infix = name.rfind(kBesideInfix);
        if (infix == std::string::npos) {
            continue;
        }
        const std::string writer = name.substr(infix + std::strlen(kBesideInfix));
        if (writer.empty() || writer.size() > 9 ||
            writer.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::uint64_t startTime = 0;
        if (!process_detail::ProcessStartTime(static_cast<pid_t>(std::stol(writer)), startTime)) {
            leftovers.push_back(dir + "/" + name);
        }
    }
    closedir(folder);
    for (const auto& path : leftovers) {
        std::remove(path.c_str());
    }
}

}  // namespace

bool IsValidServiceName(std::string_view name) {
    bool valid = !name.empty() && name.size() <= 256 && name != "." && name != "..";
    for (const char c : name) {
        valid = valid && c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
    }
    if (!valid) {
        SetLastError(kErrorInvalidName);
    }
    return valid;
}

std::string RuntimeDir(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string dir = SysrootDir() + "/services/" + lower;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        SetLastErrorFromErrno(error.value(), dir);
        return {};
    }
    RemoveLeftovers(dir);
    return dir;
}

bool IsAlive(const ProcessMark& mark) {
    std::uint64_t startTime = 0;
    return process_detail::ProcessStartTime(mark.pid, startTime) && startTime == mark.startTime;
}

std::uint32_t CurrentState(const std::string& dir, ProcessMark& process) {
    process = {};
    ProcessMark recorded;
    if (!ReadMark(dir + kProcessFile, recorded) || !IsAlive(recorded)) {
        return kServiceStopped;
    }
    process = recorded;
    if (MarkMatches(dir + kStoppingFile, recorded)) {
        return kServiceStopPending;
    }
    if (MarkMatches(dir + kRunningFile, recorded)) {
        return kServiceRunning;
    }
    return kServiceStartPending;
}

void ClearMarks(const std::string& dir) {
    std::remove((dir + kRunningFile).c_str());
    std::remove((dir + kStoppingFile).c_str());
}

bool RecordStart(const std::string& dir, const ProcessMark& process, const ProcessMark& starter) {
    return WriteMark(dir + kProcessFile, process, &starter);
}

bool StartAbandoned(const std::string& dir) {
    ProcessMark process;
    ProcessMark starter;
    return ReadMark(dir + kProcessFile, process, &starter) && !IsAlive(starter);
}

bool RecordStopRequest(const std::string& dir, const ProcessMark& process) {
    return WriteMark(dir + kStoppingFile, process);
}

bool RecordRunning(const std::string& dir, const ProcessMark& process) {
    return WriteMark(dir + kRunningFile, process);
}

void RemoveRuntime(const std::string& dir) {
    for (const char* file : {kProcessFile, kRunningFile, kStoppingFile}) {
        std::remove((dir + file).c_str());
    }
}

// The crash tests end the process the hard way at one of these points, as a kill would:
// MARNOCK_CRASH_AT_SERVICE_STEP=spawned|recorded|released|written.
void TestPoint(const char* point) {
    const char* const crashAt = std::getenv("MARNOCK_CRASH_AT_SERVICE_STEP");
    if (crashAt != nullptr && std::strcmp(crashAt, point) == 0) {
        raise(SIGKILL);
    }
}

RuntimeLock::RuntimeLock(const std::string& dir)
    : fd_(open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_.IsOpen()) {
        while (flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace platform::service_detail
