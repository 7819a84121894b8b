// The default log adapter: file names, rotation by date and size, line endings, the header, the
// writer thread, and lines routed to it from the log stream.
#include <gtest/gtest.h>

#include <regex>

#include "DiduzuVor/logging/log_stream.h"
#include "tests/DiduzuVor/log_files_fixture.h"

namespace {

using testing_support::LogFolderTest;
using testing_support::UtcSeconds;

// The line a file gets when rotation closes it; the byte count is right-aligned in ten characters
// and includes the closing line itself, which is 47 bytes.
std::string ClosingLine(const char* count) {
    return std::string("\r\nclosing log file:  ") + count + "-bytes written\r\n";
}

using CsdEventLogAdapterTest = LogFolderTest;

TEST_F(CsdEventLogAdapterTest, FirstWriteStartsADatedFileWithTheHeader) {
    // The header's text goes through the same line-ending conversion as the lines, so with mode 2
    // its bare LFs become CR LF.
    adapter_.setHeaderCallback([] { return std::string("Till log\nversion 1\n"); });
    adapter_.setLineEnding(2);
    ASSERT_TRUE(adapter_.write("first line\n"));
    ASSERT_TRUE(adapter_.write("second\r\n"));
    // The name carries the date and time of the fixture's clock at the first write.
    EXPECT_EQ(adapter_.getFilePath(), folder_ + "/" + FileName("20260304", "050607"));
    // An explicit closeFile adds no closing line; only rotation does, as the next tests show.
    EXPECT_TRUE(adapter_.closeFile());
    EXPECT_EQ(Files(), std::vector<std::string>{FileName("20260304", "050607")});
    EXPECT_EQ(Read(FileName("20260304", "050607")),
              "Till log\r\nversion 1\r\nfirst line\r\nsecond\r\n");
}

TEST_F(CsdEventLogAdapterTest, CrossingMidnightUtcClosesTheFileAndStartsTheNewDate) {
    // The day is taken in UTC, so one second later falls on the next date and the first file is
    // closed with its closing line.
    SetNow(UtcSeconds(2026, 12, 31, 23, 59, 59));
    ASSERT_TRUE(adapter_.write("old year\r\n"));
    SetNow(UtcSeconds(2027, 1, 1, 0, 0, 1));
    ASSERT_TRUE(adapter_.write("new year\r\n"));
    adapter_.closeFile();
    EXPECT_EQ(Files(), (std::vector<std::string>{FileName("20261231", "235959"),
                                                 FileName("20270101", "000001")}));
    // 10 bytes of text and the 47 of the closing line itself.
    const std::string closed = Read(FileName("20261231", "235959"));
    EXPECT_EQ(closed, "old year\r\n" + ClosingLine("        57"));
    EXPECT_EQ(closed.size(), 57u);
    EXPECT_EQ(Read(FileName("20270101", "000001")), "new year\r\n");
}

TEST_F(CsdEventLogAdapterTest, WithoutMaximumSizeTheNameHasNoTimeAndOnlyTheDateRotates) {
    // With no maximum size, 2,000,000 bytes and an hour later still land in the same file; only a
    // new date starts another.
    adapter_.setMaxFileSize(0);
    ASSERT_TRUE(adapter_.write(std::string(2'000'000, 'a')));
    SetNow(now_ + 3600);
    ASSERT_TRUE(adapter_.write("b"));
    SetNow(now_ + 86400);
    ASSERT_TRUE(adapter_.write("c"));
    adapter_.closeFile();
    EXPECT_EQ(Files(),
              (std::vector<std::string>{FileName("20260304", ""), FileName("20260305", "")}));
    EXPECT_EQ(Read(FileName("20260305", "")), "c");
}

TEST_F(CsdEventLogAdapterTest, SizeRotationHappensOnTheWriteAfterTheMaximumIsPassed) {
    // Size is checked before each write and rotates only when the file is already above the
    // maximum.
    adapter_.setMaxFileSize(10);
    const struct {
        const char* text;
        const char* file;  // the time part of the file the text lands in
    } writes[] = {
        {"0123456789", "050607"},  // 10 bytes: equal to the maximum
        {"x", "050607"},           // does not rotate; now 11
        {"y", "050609"},           // 11 is above the maximum: a new file
    };
    for (const auto& w : writes) {
        ASSERT_TRUE(adapter_.write(w.text));
        EXPECT_EQ(adapter_.getFilePath(), folder_ + "/" + FileName("20260304", w.file));
        SetNow(now_ + 1);
    }
    adapter_.closeFile();
    // 11 bytes of text plus the 47 of the closing line make 58.
    EXPECT_EQ(Read(FileName("20260304", "050607")), "0123456789x" + ClosingLine("        58"));
    // The third write came two seconds after the first, so the new file's time part differs.
    EXPECT_EQ(Read(FileName("20260304", "050609")), "y");
}

TEST_F(CsdEventLogAdapterTest, AFileOfTheSameNameIsContinued) {
    // Closing and writing again opens the same name and appends rather than truncating.
    ASSERT_TRUE(adapter_.write("one\r\n"));
    adapter_.closeFile();
    ASSERT_TRUE(adapter_.write("two\r\n"));
    adapter_.closeFile();
    EXPECT_EQ(Read(FileName("20260304", "050607")), "one\r\ntwo\r\n");
}

TEST_F(CsdEventLogAdapterTest, AFileThatCannotBeOpenedDropsTheLineAndIsTriedAgain) {
    // A folder at the file's path makes the open fail.
    std::filesystem::create_directories(folder_ + "/" + FileName("20260304", "050607"));
    // The failed write reports false and loses its line, and the next write tries the open again.
    EXPECT_FALSE(adapter_.write("lost\r\n"));
    std::filesystem::remove(folder_ + "/" + FileName("20260304", "050607"));
    EXPECT_TRUE(adapter_.write("kept\r\n"));
    adapter_.closeFile();
    EXPECT_EQ(Read(FileName("20260304", "050607")), "kept\r\n");
}

TEST(LineEnding, ModesConvertAsDocumented) {
    const struct {
        int mode;
        const char* in;
        const char* out;
    } cases[] = {
        {0, "a\r\nb\rc\nd", "a\r\nb\rc\nd"},
        {7, "a\r\nb\rc\nd", "a\r\nb\rc\nd"},
        {1, "a\r\nb\rc", "a\nb\nc"},
        {1, "\r\r\n\n", "\n\n\n"},
        {2, "a\nb", "a\r\nb"},
        {2, "a\r\nb\rc", "a\r\nb\rc"},
        {2, "\nx\n", "\r\nx\r\n"},
        {3, "a\r\nb\nc\r", "a\rb\rc\r"},
    };
    for (const auto& c : cases) {
        // Modes 0 and 7 leave text as it is; 1 turns CR LF and lone CR into LF, 2 turns lone LF
        // into CR LF and keeps existing CR LF and lone CR, and 3 turns CR LF and LF into CR.
        EXPECT_EQ(Kel::convertLineEnding(c.in, c.mode), c.out) << "mode " << c.mode;
    }
}

TEST(LogImplementation, HexDumpAndPrintableForms) {
    Kel::CsdEventLogAdapter adapter;
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
    const struct {
        std::size_t count;
        std::size_t perLine;
        const char* expected;
    } dumps[] = {
        {5, 2, "0102\r\n0304\r\n05"}, {2, 2, "0102\r\n"},           {0, 2, ""},
        {6, 16, "0102030405AB"},      {3, 1, "01\r\n02\r\n03\r\n"},
    };
    for (const auto& d : dumps) {
        // Hex is uppercase, and CR LF follows every full group of perLine bytes, including the
        // last one when the count divides evenly: 2 bytes at 2 per line end with CR LF.
        EXPECT_EQ(adapter.hexDump(bytes, d.count, d.perLine), d.expected);
    }
    // Tab, DEL and bytes above 0x7E become '.', while space and '~' stay.
    EXPECT_EQ(adapter.toPrintable(std::string("a\tb\x7F"
                                              "c\xC8~ z")),
              "a.b.c.~ z");
}

TEST_F(CsdEventLogAdapterTest, WriterThreadWritesQueuedLinesInOrderAndStopEndsIt) {
    adapter_.startThread();
    EXPECT_TRUE(adapter_.isThreadRunning());
    EXPECT_TRUE(adapter_.isAsync());
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(adapter_.queue(line));
        expected += line;
    }
    // stop returns only after the queued lines are in the file, since all 200 lines are read back
    // right after it.
    adapter_.stop();
    EXPECT_TRUE(adapter_.isStopped());
    EXPECT_FALSE(adapter_.isAsync());
    adapter_.stop();  // a second stop returns at once
    EXPECT_EQ(Read(FileName("20260304", "050607")), expected);
}

TEST_F(CsdEventLogAdapterTest, RoutedLinesReachTheFileThroughTheWriterThread) {
    // The adapter is made the log target, and routing sends each LogStream line to it through the
    // writer thread, which routing starts.
    Kel::setLogImplementation(adapter_);
    Kel::setLogRouting(true);
    Kel::LogStream() << "routed " << 1;
    Kel::LogStream() << "routed " << 2;
    EXPECT_TRUE(adapter_.isThreadRunning());
    adapter_.stop();
    // Once stopped, the adapter refuses further lines.
    EXPECT_FALSE(Kel::writeLogLine("refused after stop"));
    Kel::setLogRouting(false);
    // Routing and the log target are global, so both are put back for later tests.
    Kel::setLogImplementation(Kel::CsdEventLogAdapter::instance());

    const std::string content = Read(FileName("20260304", "050607"));
    // Each routed line gets a time of day with milliseconds and a thread id of at least six
    // digits, in the order written.
    EXPECT_TRUE(
        std::regex_match(content, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[T:\d{6,}\] routed 1\r\n)"
                                             R"(\d\d:\d\d:\d\d\.\d{3} \[T:\d{6,}\] routed 2\r\n)")))
        << content;
}

TEST_F(CsdEventLogAdapterTest, NamesAndFolderAreReportedAndAFolderChangeClosesTheFile) {
    EXPECT_EQ(adapter_.getLogName(), Base());
    EXPECT_EQ(adapter_.getDirectory(), folder_);
    ASSERT_TRUE(adapter_.write("a"));
    // Changing the folder creates its missing levels and closes the current file, so the next
    // write opens a file of the same name in the new folder.
    adapter_.setDirectory(folder_ + "/deeper/still");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/deeper/still"));
    ASSERT_TRUE(adapter_.write("b"));
    adapter_.closeFile();
    EXPECT_EQ(Read(FileName("20260304", "050607")), "a");
    EXPECT_EQ(Read("deeper/still/" + FileName("20260304", "050607")), "b");
}

}  // namespace
