// The library's Boost.Log set-up: global attributes, one asynchronous file sink per named log,
// and the handlers that keep Boost.Log's exceptions from reaching a caller.
#pragma once

#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/unbounded_fifo_queue.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "DiduzuVor/logging/boost_text_file_sink_backend.h"

namespace Kel {

// Printed as one letter: T D I W E X.
enum mk_severity_level : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };
std::ostream& operator<<(std::ostream& out, mk_severity_level level);

class LogManager {
public:
    using Sink = boost::log::sinks::asynchronous_sink<BoostTextFileSinkBackend,
                                                      boost::log::sinks::unbounded_fifo_queue>;
    using Logger = boost::log::sources::severity_logger_mt<mk_severity_level>;

    static LogManager& instance();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;
    ~LogManager();

    // Adds a log whose files are folder + name + "_" + host + "_%Y%m%d_%H%M%S.log"; level 0 lets
    // every record pass, another level only records of that severity and above.
    void addLog(const std::string& name, int level, const std::string& directory);
    // Ends every log: what was queued is written first.
    void stopAll();
    void setRotationSize(int kilobytes);
    void setLocalTimeFileNames(bool local);
    // What the file collector of the next log keeps: the folder's total and the volume's free
    // space, in kilobytes.
    void setCollectorLimits(std::uint64_t maxTotalKb, std::uint64_t minFreeKb);

    Logger& logger() { return logger_; }
    // The sink of a named log; none when no such log was added.
    boost::shared_ptr<Sink> sink(const std::string& name);

    static void ExceptionHandler();
    class SinkExceptionHandler {
    public:
        void operator()() const;

    private:
        std::shared_ptr<bool> silent_ = std::make_shared<bool>(false);
    };

private:
    LogManager();

    std::mutex settingsLock_;
    int rotationSizeKb_ = 5120;
    std::uint64_t maxTotalKb_ = 51200;
    std::uint64_t minFreeKb_ = 10240;
    bool localTimeFileNames_ = true;
    Logger logger_;
    std::mutex registryLock_;
    std::map<std::string, boost::shared_ptr<Sink>> registry_;
};

}  // namespace Kel
