// The Boost.Log side: named logs with their record format, size rotation and file collection,
// the severity filter, the adapter over the manager, and the exception handlers.
#include <gtest/gtest.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "DiduzuVor/logging/boost_log_adapter.h"
#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_files.h"
#include "DiduzuVor/logging/log_manager.h"
#include "DiduzuVor/logging/log_stream.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;

// Takes what is written to the standard error stream while it lives.
class CaptureStderr {
public:
    // text_ is declared before saved_, so it is built before its buffer is handed to std::cerr in
    // this initialiser.
    CaptureStderr() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
    // Puts the saved buffer back, so nothing is written to text_ after it is gone.
    ~CaptureStderr() { std::cerr.rdbuf(saved_); }
    std::string Text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

class BoostLogTest : public ::testing::Test {
protected:
    // Every test gets its own scratch root with logs under its trace folder, and starts from the
    // same rotation size and collector limits.
    BoostLogTest() : folder_(root_.Dir() + "/trace") {
        Kel::LogManager::instance().setRotationSize(5120);
        Kel::LogManager::instance().setCollectorLimits(51200, 0);
    }
    // Stops every log at the end, so no sink of one test keeps writing into the next test's files.
    ~BoostLogTest() override { Kel::LogManager::instance().stopAll(); }

    void Log(Kel::mk_severity_level level, const std::string& text) {
        auto& logger = Kel::LogManager::instance().logger();
        // open_record gives an empty record when the severity filter rejects the level, and then
        // nothing is written.
        if (auto record = logger.open_record(boost::log::keywords::severity = level)) {
            boost::log::record_ostream stream(record);
            stream << text;
            stream.flush();
            logger.push_record(std::move(record));
        }
    }
    // Every file of the folder, oldest name first, with its content.
    std::vector<std::pair<std::string, std::string>> Files() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            files.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
        }
        // Directory order is unspecified; sorting by name puts the oldest first, because the names
        // end in date and time.
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string All() const {
        std::string all;
        for (const auto& [name, content] : Files()) {
            all += content;
        }
        return all;
    }

    testing_support::Scratch root_;
    std::string folder_;
};

// Each line is roughly 120 bytes, so a burst of 30 is about 3.6 KB, and three bursts are more than
// the 5 KB the collector keeps.
TEST_F(BoostLogTest, NamedLogRotatesBySizeFormatsEachRecordAndTrimsItsFolder) {
    auto& manager = Kel::LogManager::instance();
    manager.setRotationSize(1);
    manager.setCollectorLimits(5, 0);
    manager.addLog("trace", 0, folder_);
    const std::string padding(80, '.');
    // File names carry the second, so the records of one burst share a file; the next burst,
    // a second later, starts a new file.
    for (int burst = 0; burst < 3; ++burst) {
        for (int i = 0; i < 30; ++i) {
            Log(Kel::warning, "record " + std::to_string(burst * 100 + i) + " " + padding);
        }
        // Flushed before the sleep, so the whole burst is in its file before the next second
        // begins.
        manager.sink("trace")->flush();
        if (burst < 2) {
            // 1100 ms always crosses into a new second, so the next burst gets a new file name;
            // the last burst needs no wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
    }
    manager.stopAll();

    const auto files = Files();
    ASSERT_GE(files.size(), 2u);
    const std::regex name("trace_" + Kel::hostName() + R"(_\d{8}_\d{6}\.log)");
    // getline strips only the "\n", so the trailing "\r" shows that each record ends with CR LF.
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{6} W 0x[0-9a-f]+> record \d+ \.{80}\r)");
    std::uint64_t total = 0;
    for (const auto& [fileName, content] : files) {
        EXPECT_TRUE(std::regex_match(fileName, name)) << fileName;
        std::istringstream lines(content);
        for (std::string text; std::getline(lines, text);) {
            EXPECT_TRUE(std::regex_match(text, line)) << text;
        }
        total += content.size();
    }
    // The collector kept what it collected within 5 KB, deleting the oldest: the first burst is
    // gone, the last stays whole.
    const std::string all = All();
    EXPECT_EQ(all.find("record 0 "), std::string::npos);
    for (int i = 0; i < 30; ++i) {
        EXPECT_NE(all.find("record " + std::to_string(200 + i) + " "), std::string::npos) << i;
    }
    // The newest file is left out, since it is the one last written; only the others must fit the
    // limit.
    EXPECT_LE(total - files.back().second.size(), 5u * 1024);
}

TEST_F(BoostLogTest, SeverityFilterAndLevels) {
    EXPECT_EQ(Kel::BoostLogAdapter::filterLevel(), 3);
    auto& adapter = Kel::BoostLogAdapter::staticInstance();
    const struct {
        int set;
        int expected;
    } levels[] = {{0, 3}, {7, 3}, {5, 5}, {1, 1}, {6, 0}, {-1, 0}, {2, 2}, {3, 3}};
    // Pairs what setLevel gets with the filter that results: 0 and 7 give 3, 6 and -1 give 0, and
    // 1, 2, 3 and 5 are kept.
    for (const auto& l : levels) {
        adapter.setLevel(static_cast<Kel::event_log_severity_level>(l.set));
        EXPECT_EQ(Kel::BoostLogAdapter::filterLevel(), l.expected) << l.set;
    }

    // With filter 3, info is dropped while error and the out-of-range 9 pass; 9 has no letter, so
    // the number itself is printed.
    Kel::LogManager::instance().addLog("filtered", 3, folder_);
    Log(Kel::info, "info is below the filter");
    Log(Kel::error, "error passes");
    Log(static_cast<Kel::mk_severity_level>(9), "nine passes too");
    Kel::LogManager::instance().stopAll();
    const std::string all = All();
    EXPECT_EQ(all.find("below"), std::string::npos);
    EXPECT_NE(all.find(" E 0x"), std::string::npos);
    EXPECT_NE(all.find(" 9 0x"), std::string::npos);

    // The folder is emptied so that only the unfiltered log's file is read below.
    adapter.setLevel(Kel::kEventLogAll);
    std::filesystem::remove_all(folder_);
    Kel::LogManager::instance().addLog("open", Kel::BoostLogAdapter::filterLevel(), folder_);
    Log(Kel::trace, "trace passes without a filter");
    Kel::LogManager::instance().stopAll();
    EXPECT_NE(All().find(" T 0x"), std::string::npos);
    // The adapter is shared by every test, so its level is set back rather than left open.
    adapter.setLevel(Kel::kEventLogWarning);
}

TEST_F(BoostLogTest, AdapterOpensOneNamedLogAtATimeUnderLogByDefault) {
    // The default folder is relative, so moving into the scratch root keeps "LOG/" inside it.
    std::filesystem::current_path(root_.Dir());
    auto& adapter = Kel::BoostLogAdapter::staticInstance();
    adapter.setDirectory("");
    adapter.setLogName("till");
    EXPECT_EQ(adapter.getDirectory(), "LOG/");
    EXPECT_EQ(adapter.getLogName(), "till");
    EXPECT_TRUE(adapter.write("first log"));
    // An empty write still succeeds, yet the check below shows it adds no line to the file.
    EXPECT_TRUE(adapter.write(""));
    adapter.setDirectory(folder_);
    adapter.setLogName("second");
    // Naming another log closes the one before it.
    EXPECT_EQ(Kel::LogManager::instance().sink("till"), nullptr);
    EXPECT_TRUE(adapter.write("second log"));

    // Lines of the log stream routed to the adapter: the backend ends each one.
    Kel::setLogImplementation(adapter);
    Kel::setLogRouting(true);
    // The CR LF inside the text is kept as it is, and one more ends the line.
    EXPECT_TRUE(Kel::writeLogLine("routed\r\nline"));
    Kel::setLogRouting(false);
    Kel::setLogImplementation(Kel::CsdEventLogAdapter::instance());
    Kel::LogManager::instance().stopAll();

    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Dir() + "/LOG")) {
        first += ReadFile(entry.path().string());
    }
    // [^>]* takes the time, severity and thread prefix up to "> ".
    EXPECT_TRUE(std::regex_match(first, std::regex(R"([^>]*> first log\r\n)"))) << first;
    EXPECT_TRUE(
        std::regex_match(All(), std::regex(R"([^>]*> second log\r\n[^>]*> routed\r\nline\r\n)")))
        << All();
    adapter.setDirectory("");

    // An empty name registers no log.
    Kel::LogManager::instance().addLog("", 0, folder_);
    EXPECT_EQ(Kel::LogManager::instance().sink(""), nullptr);
}

TEST_F(BoostLogTest, FolderThatCannotBeCreatedAddsNoLog) {
    std::ofstream(root_.Dir() + "/file") << "x";
    CaptureStderr err;
    // A regular file where a folder must be makes the folder creation fail; the failure is
    // reported on the standard error stream and no sink is added.
    Kel::LogManager::instance().addLog("nowhere", 0, root_.Dir() + "/file/below");
    EXPECT_EQ(Kel::LogManager::instance().sink("nowhere"), nullptr);
    EXPECT_TRUE(err.Text().starts_with("Failed to create '" + root_.Dir() +
                                       "/file/below/' directory for logs: "))
        << err.Text();
}

TEST(LogManagerHandlers, SinkHandlerFallsSilentAfterAnUnknownException) {
    Kel::LogManager::SinkExceptionHandler handler;
    // Throws its argument so the handler runs inside a catch block with that exception current,
    // and returns what the handler printed.
    auto raise = [&handler](auto thrown) {
        CaptureStderr err;
        try {
            throw thrown;
        } catch (...) {
            handler();
        }
        return err.Text();
    };
    EXPECT_EQ(raise(std::runtime_error("disk full")),
              "LogManager::SinkExceptionHandler: Caught std::exception 'disk full'\n");
    EXPECT_EQ(raise(42), "LogManager::SinkExceptionHandler: Caught an UNKNOWN EXCEPTION\n");
    // The same handler object is used all four times: after an unknown exception it prints nothing
    // more, even for a std::exception.
    EXPECT_EQ(raise(std::runtime_error("disk full")), "");
    EXPECT_EQ(raise(42), "");
}

TEST(LogManagerHandlers, CoreHandlerStopsEveryLogAndReports) {
    testing_support::Scratch root;
    Kel::LogManager::instance().addLog("stopped", 0, root.Dir());
    ASSERT_NE(Kel::LogManager::instance().sink("stopped"), nullptr);
    CaptureStderr err;
    try {
        throw std::logic_error("bad attribute");
    } catch (...) {
        // Unlike the sink handler, this one reports both kinds of exception.
        Kel::LogManager::ExceptionHandler();
    }
    try {
        throw 1;
    } catch (...) {
        Kel::LogManager::ExceptionHandler();
    }
    // The handler stopped the log, so its sink is gone.
    EXPECT_EQ(Kel::LogManager::instance().sink("stopped"), nullptr);
    EXPECT_EQ(err.Text(),
              "LogManager::ExceptionHandler: Caught std::exception 'bad attribute'\n"
              "LogManager::ExceptionHandler: Caught an UNKNOWN EXCEPTION\n");
}

TEST(BoostTextFileSinkBackend, FailedOpenIsThrownToTheSinksHandlerAndTheRecordLost) {
    testing_support::Scratch root;
    // A folder with the log file's name makes opening the file fail.
    std::filesystem::create_directories(root.Dir() + "/taken.log");
    auto backend = boost::make_shared<Kel::BoostTextFileSinkBackend>(
        root.Dir() + "/taken.log", std::ios_base::out, 1024, true, false);
    auto sink = boost::make_shared<Kel::LogManager::Sink>(backend);
    sink->set_exception_handler(Kel::LogManager::SinkExceptionHandler());
    boost::log::core::get()->add_sink(sink);
    CaptureStderr err;
    // The record goes through the logging core to every sink, this one among them.
    Kel::BoostLogAdapter::staticInstance().write("lost");
    sink->flush();
    // The sink is taken out of the core before it is stopped, so no record reaches a stopped sink.
    boost::log::core::get()->remove_sink(sink);
    sink->stop();
    EXPECT_TRUE(err.Text().starts_with(
        "LogManager::SinkExceptionHandler: Caught std::exception 'Failed to open file for "
        "writing: "))
        << err.Text();
    EXPECT_NE(err.Text().find("taken.log"), std::string::npos);
    // Scanning a "folder" that is really the file path also throws.
    EXPECT_THROW(backend->scanForFiles(), std::exception);
}

TEST(BoostTextFileSinkBackend, CounterNamesTruncatingModeAndFinalRotation) {
    testing_support::Scratch root;
    const std::string folder = root.Dir() + "/numbered";
    std::filesystem::create_directories(folder);
    // A file that already holds the first counter value; it must survive untouched.
    std::ofstream(folder + "/app_00001.log", std::ios::binary) << "old contents\r\n";
    {
        auto backend = boost::make_shared<Kel::BoostTextFileSinkBackend>(
            folder + "/app_%05N.log", std::ios_base::in, 40, false, false);
        backend->setFileCollector(
            boost::log::sinks::file::make_collector(boost::log::keywords::target = folder));
        EXPECT_EQ(backend->scanForFiles(), 1u);  // the counter moves past app_00001
        // The header's "\n" is written as "\r\n" in the files below.
        backend->setOpenHandler([](std::ostream& out) { out << "header\n"; });
        auto sink = boost::make_shared<Kel::LogManager::Sink>(backend);
        sink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);
        boost::log::core::get()->add_sink(sink);
        // The header (8 bytes) plus a 19-character record and its CR LF (21) make 29; a second
        // record would make 50, over the 40-byte limit, so it opens app_00003. There 29 plus
        // "third" (7) is 36 and fits.
        for (const char* text : {"twenty characters..", "twenty characters..", "third"}) {
            Kel::BoostLogAdapter::staticInstance().write(text);
        }
        sink->flush();
        boost::log::core::get()->remove_sink(sink);
        sink->stop();
    }
    EXPECT_EQ(ReadFile(folder + "/app_00001.log"), "old contents\r\n");
    EXPECT_EQ(ReadFile(folder + "/app_00002.log"), "header\r\ntwenty characters..\r\n");
    // The last file, still open when the sink stopped, is found under its counter name.
    EXPECT_EQ(ReadFile(folder + "/app_00003.log"), "header\r\ntwenty characters..\r\nthird\r\n");
}

}  // namespace
