// Times downloads through the request object and concurrent small requests through the
// transport, and reports the process's peak memory, for comparison with the curl tool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "DiduzuVor/logging/log_stream.h"
#include "net/http_connect.h"
#include "platform/base/sysroot.h"
#include "platform/files/file.h"

namespace {

// Wrong use prints this on standard error with status 2, and "--help" alone prints it on standard
// output with status 0.
constexpr const char* kUsage =
    "Usage: download_bench download URL CAFILE DEST\n"
    "       download_bench requests URL CAFILE COUNT [ROUNDS]\n"
    "\n"
    "download  fetches URL into DEST (a host path) with the request object's DownloadToFile,\n"
    "          trusting CAFILE, and prints: seconds S peak_kib K\n"
    "requests  sends COUNT requests for URL at once, each from its own thread through the\n"
    "          transport's SendSync, ROUNDS times (default 5); prints each round's total and\n"
    "          per-request times in milliseconds, then: peak_kib K\n"
    "\n"
    "The transport's log lines are dropped rather than printed. The system root is\n"
    "$MARNOCK_SYSROOT.\n";

// Time-outs as the request object sets them.
constexpr int kTimeoutMs = 40000;
// The whole-request limit handed to SendSync; kTimeoutMs fills both arguments of SetTimeouts.
constexpr int kRequestTimeoutMs = 120000;

using Clock = std::chrono::steady_clock;

// Keeps the fraction, so 1500 microseconds give 1.5 rather than 1.
double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The process's peak resident set (VmHWM), in KiB; -1 when the system does not tell.
long PeakKib() {
    // The line reads like "VmHWM:   12345 kB": strtol skips the spaces after the six-character
    // prefix and stops at " kB", giving 12345. When the file cannot be opened, the loop does not
    // run and the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The destination is created before the clock starts, and the clock stops after Close, so flushing
// the file is timed but creating it is not.
int RunDownload(const std::string& url, const std::string& caFile, const std::string& dest) {
    DeploymentSettings settings = DefaultDeploymentSettings();
    settings.caFile = caFile;
    // As a deployment that ships files larger than the built-in limit would raise it.
    settings.downloadLimit = std::numeric_limits<std::size_t>::max();
    platform::File file;
    if (!file.Open(dest, platform::kAccessWrite, platform::Creation::kCreateAlways)) {
        std::fprintf(stderr, "download_bench: cannot create %s\n", dest.c_str());
        return 1;
    }
    const auto start = Clock::now();
    // Building the request object falls inside the timed span, so its set-up counts towards the
    // seconds printed.
    CHttpConnect http(true, settings);
    const bool ok = http.DownloadToFile(url, file);
    file.Close();
    const double seconds = Milliseconds(Clock::now() - start) / 1000;
    if (!ok) {
        std::fprintf(stderr, "download_bench: %s\n", http.LastErrorText().c_str());
        return 1;
    }
    std::printf("seconds %.3f peak_kib %ld\n", seconds, PeakKib());
    return 0;
}

int RunRequests(const std::string& url, const std::string& caFile, int count, int rounds) {
    // The process-wide worker starts with the first client; not part of any round.
    CsdCurlSSLSocket warm;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> took(static_cast<std::size_t>(count));
        std::vector<int> failed(static_cast<std::size_t>(count));
        // The latch counts every caller plus the main thread: each caller sets up its socket, then
        // waits, so the requests start together and set-up stays out of the per-request times. The
        // round total starts before the main thread arrives, so it still includes any caller that
        // is still setting up.
        std::latch ready(count + 1);
        std::vector<std::thread> callers;
        for (int i = 0; i < count; ++i) {
            callers.emplace_back([&, i] {
                CsdCurlSSLSocket socket;
                socket.SetTimeouts(kTimeoutMs, kTimeoutMs);
                socket.SetCAFile(caFile);
                ready.arrive_and_wait();
                const auto start = Clock::now();
                std::string response;
                boost::system::error_code result;
                long status = 0;
                const bool ok = socket.SendSync(url, {}, kRequestTimeoutMs, {}, {}, response,
                                                result, status, {}, 1);
                // Each thread writes only its own slot, and the main thread reads the slots only
                // after every join, so no lock is needed.
                took[static_cast<std::size_t>(i)] = Milliseconds(Clock::now() - start);
                // A request fails on a false return or on any status but 200; a 404 that arrived
                // in full still counts as a failure.
                failed[static_cast<std::size_t>(i)] = ok && status == 200 ? 0 : 1;
            });
        }
        const auto start = Clock::now();
        ready.arrive_and_wait();
        for (std::thread& caller : callers) {
            caller.join();
        }
        const double total = Milliseconds(Clock::now() - start);
        const int failures = static_cast<int>(std::count(failed.begin(), failed.end(), 1));
        std::sort(took.begin(), took.end());
        // The median is took[size / 2]: with a count of 4 that is index 2, the upper of the two
        // middle times.
        std::printf("round %d: total %.1f ms; per request min %.1f median %.1f max %.1f ms;", round,
                    total, took.front(), took[took.size() / 2], took.back());
        std::printf(" each:");
        for (const double ms : took) {
            std::printf(" %.1f", ms);
        }
        std::printf("; failed %d\n", failures);
        // A round with any failure ends the run with status 1 and skips the remaining rounds and
        // the peak line.
        if (failures != 0) {
            return 1;
        }
    }
    std::printf("peak_kib %ld\n", PeakKib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool download = args.size() == 4 && args[0] == "download";
    // The optional fifth argument is ROUNDS; a sixth argument, or a wrong first word, falls
    // through to the usage.
    const bool requests = (args.size() == 4 || args.size() == 5) && args[0] == "requests";
    if (!download && !requests) {
        const bool help = args.size() == 1 && args[0] == "--help";
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string error;
    if (!platform::EnsureSysroot(&error)) {
        std::fprintf(stderr, "download_bench: %s\n", error.c_str());
        return 1;
    }
    // Set before any transport exists, so none of its log lines reach the output that is being
    // measured.
    Kel::setLogHook([](const std::string&) { return true; });
    if (download) {
        return RunDownload(args[1], args[2], args[3]);
    }
    // atoi gives 0 for text that is not a number, which the range check turns away; the limit of
    // 1024 bounds the threads one round starts.
    const int count = std::atoi(args[3].c_str());
    const int rounds = args.size() == 5 ? std::atoi(args[4].c_str()) : 5;
    if (count < 1 || count > 1024 || rounds < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return RunRequests(args[1], args[2], count, rounds);
}
