// The library's Boost.Log set-up.
#include "DiduzuVor/logging/log_manager.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/char_decorator.hpp>
#include <boost/log/expressions/formatters/date_time.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <iostream>

#include "DiduzuVor/logging/log_files.h"

namespace Kel {
namespace {

namespace logging = boost::log;
namespace expr = boost::log::expressions;

// Gives the filter and formatter typed access to the "Severity" attribute as mk_severity_level.
BOOST_LOG_ATTRIBUTE_KEYWORD(severityAttribute, "Severity", mk_severity_level)

}  // namespace

std::ostream& operator<<(std::ostream& out, mk_severity_level level) {
    static constexpr char kLetters[] = "TDIWEX";
    if (level >= trace && level <= fatal) {
        // The level indexes the letters, so trace (0) gives 'T' and fatal (5) gives 'X'. Other
        // values print as numbers, e.g. 7 as "7".
        return out << kLetters[level];
    }
    return out << static_cast<int>(level);
}

LogManager& LogManager::instance() {
    // Built on first call and destroyed at process exit, when the destructor stops every log.
    static LogManager manager;
    return manager;
}

LogManager::LogManager() {
    const auto core = logging::core::get();
    core->add_global_attribute("LineID", logging::attributes::counter<unsigned int>(1, 1));
    core->add_global_attribute("TimeStamp", logging::attributes::utc_clock());
    core->add_global_attribute("ThreadID", logging::attributes::current_thread_id());
    // Exceptions raised inside the logging core go to ExceptionHandler instead of the caller.
    core->set_exception_handler(&LogManager::ExceptionHandler);
}

LogManager::~LogManager() {
    try {
        stopAll();
        // Cleared so that a later core exception no longer reaches ExceptionHandler, which would
        // call stopAll on this manager while it is being destroyed.
        logging::core::get()->set_exception_handler({});
    } catch (...) {
        // The process is ending: a log that cannot be stopped now loses only its last records.
    }
}

void LogManager::addLog(const std::string& name, int level, const std::string& directory) {
    if (name.empty()) {
        return;
    }
    std::string folder = directory;
    // "logs" becomes "logs/". An empty folder stays empty, so the files are named relative to the
    // current directory.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder += '/';
    }
    if (!folder.empty()) {
        boost::system::error_code error;
        // The error_code form reports failure without throwing; on failure no sink is added.
        boost::filesystem::create_directories(folder, error);
        if (error) {
            std::cerr << "Failed to create '" << folder
                      << "' directory for logs: " << error.message() << std::endl;
            return;
        }
    }
    int rotationSizeKb;
    std::uint64_t maxTotalKb;
    std::uint64_t minFreeKb;
    bool localTime;
    {
        // All four settings are copied under one lock, so a concurrent setter is seen either
        // entirely or not at all by this log.
        std::lock_guard lock(settingsLock_);
        rotationSizeKb = rotationSizeKb_;
        maxTotalKb = maxTotalKb_;
        minFreeKb = minFreeKb_;
        localTime = localTimeFileNames_;
    }
    const std::string pattern = folder + name + "_" + hostName() + "_%Y%m%d_%H%M%S.log";
    auto backend = boost::make_shared<BoostTextFileSinkBackend>(
        pattern, std::ios_base::out | std::ios_base::app,
        static_cast<std::uint64_t>(rotationSizeKb) * 1024, true, localTime);
    auto sink = boost::make_shared<Sink>(backend);

    // char_decor turns each "\r\n" in the message into "\n"; the time, severity and thread prefix
    // is not touched.
    static const char* const kFrom[] = {"\r\n"};
    static const char* const kTo[] = {"\n"};
    sink->set_formatter(
        expr::stream << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%H:%M:%S.%f")
                     << " " << severityAttribute << " "
                     << expr::attr<logging::attributes::current_thread_id::value_type>("ThreadID")
                     << "> " << expr::char_decor(kFrom, kTo)[expr::stream << expr::smessage]);

    try {
        // The collector limits the folder to maxTotalKb and keeps minFreeKb free on the volume;
        // the defaults are 51200 KB and 10240 KB. An empty folder targets ".".
        backend->setFileCollector(logging::sinks::file::make_collector(
            logging::keywords::target = folder.empty() ? std::string(".") : folder,
            logging::keywords::max_size = maxTotalKb * 1024,
            logging::keywords::min_free_space = minFreeKb * 1024));
        backend->scanForFiles();
    } catch (const std::exception& e) {
        std::cerr << "Setting up file collection (trace log) failed: " << e.what() << std::endl;
        // On failure the log is still added, but its files are no longer limited by a collector.
        backend->setFileCollector(nullptr);
    }
    if (level != 0) {
        // Level 2, for example, passes info, warning, error and fatal.
        sink->set_filter(severityAttribute >= static_cast<mk_severity_level>(level));
    }
    sink->set_exception_handler(SinkExceptionHandler());
    logging::core::get()->add_sink(sink);
    std::lock_guard lock(registryLock_);
    // Registered by name so that stopAll and sink can find the log.
    registry_[name] = sink;
}

void LogManager::stopAll() {
    std::lock_guard lock(registryLock_);
    const auto core = logging::core::get();
    for (auto& [name, sink] : registry_) {
        // Removing the sink first stops new records from arriving. The flush then writes what is
        // queued, before the collector is detached and the feeding thread ends.
        core->remove_sink(sink);
        sink->flush();
        sink->locked_backend()->setFileCollector(nullptr);
        sink->stop();
    }
    // Cleared, so a second call, e.g. from the destructor after ExceptionHandler, finds nothing to
    // stop.
    registry_.clear();
}

void LogManager::setRotationSize(int kilobytes) {
    // Lock order is registryLock_ then settingsLock_. addLog never holds both, so the two cannot
    // deadlock. The new size reaches both existing and future logs.
    std::lock_guard lock(registryLock_);
    {
        std::lock_guard settings(settingsLock_);
        rotationSizeKb_ = kilobytes;
    }
    for (auto& [name, sink] : registry_) {
        sink->locked_backend()->setRotationSize(static_cast<std::uint64_t>(kilobytes) * 1024);
    }
}

void LogManager::setLocalTimeFileNames(bool local) {
    std::lock_guard lock(settingsLock_);
    // Read only by logs added after this call.
    localTimeFileNames_ = local;
}

void LogManager::setCollectorLimits(std::uint64_t maxTotalKb, std::uint64_t minFreeKb) {
    std::lock_guard lock(settingsLock_);
    maxTotalKb_ = maxTotalKb;
    minFreeKb_ = minFreeKb;
}

boost::shared_ptr<LogManager::Sink> LogManager::sink(const std::string& name) {
    std::lock_guard lock(registryLock_);
    const auto found = registry_.find(name);
    return found == registry_.end() ? nullptr : found->second;
}

// Any core exception stops every log before the message is printed.
void LogManager::ExceptionHandler() {
    instance().stopAll();
    try {
        // Rethrows the exception being handled, so its type can be told apart; Boost.Log calls
        // this inside its own catch.
        throw;
    } catch (const std::exception& e) {
        std::cerr << "LogManager::ExceptionHandler: Caught std::exception '" << e.what() << "'"
                  << std::endl;
    } catch (...) {
        std::cerr << "LogManager::ExceptionHandler: Caught an UNKNOWN EXCEPTION" << std::endl;
    }
}

void LogManager::SinkExceptionHandler::operator()() const {
    try {
        throw;
    } catch (const std::exception& e) {
        // silent_ is shared by every copy of this handler. A std::exception prints each time until
        // an unknown exception has printed once; after that, nothing prints.
        if (!*silent_) {
            std::cerr << "LogManager::SinkExceptionHandler: Caught std::exception '" << e.what()
                      << "'" << std::endl;
        }
    } catch (...) {
        if (!*silent_) {
            std::cerr << "LogManager::SinkExceptionHandler: Caught an UNKNOWN EXCEPTION"
                      << std::endl;
            *silent_ = true;
        }
    }
}

}  // namespace Kel
