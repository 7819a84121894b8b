// Tests of the string table's texts and of the positional-insert message formatter.
#include "ui/string_table.h"

#include <climits>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// Inserts are numbered from 1, so the first element is what %1 takes.
struct FormatCase {
    const char* name;
    std::string_view format;
    std::initializer_list<std::string_view> inserts;
    std::string_view expected;
};

TEST(FormatMessageTextTest, FollowsFormatMessageRules) {
    // Worked examples: "%123" with twelve inserts reads at most two digits, so %12 gives "L" and
    // the "3" stays text. "%10" with one insert is still the one number 10, and a missing insert
    // gives nothing. In "%1!x" the spec never closes, so "!x" is kept as text. %0 stops all
    // output, even with text after it. Inserted text is copied and never scanned again for marks.
    const FormatCase cases[] = {
        {"no percent sign", "plain text\nline two", {"x"}, "plain text\nline two"},
        {"single insert", "%1 Setup", {"Marnock"}, "Marnock Setup"},
        {"inserts in any order", "%3/%1/%2", {"a", "b", "c"}, "c/a/b"},
        {"repeated insert", "%1 and %1", {"x"}, "x and x"},
        {"missing insert gives nothing", "[%2]", {"a"}, "[]"},
        {"no inserts at all", "<%1><%3>", {}, "<><>"},
        {"two-digit number", "%10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
        {"two digits are one number", "%10", {"a"}, ""},
        {"third digit is text",
         "%123",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"},
         "L3"},
        {"printf spec skipped", "<%1!s!>", {"v"}, "<v>"},
        {"numeric spec still inserts the string", "%2!d! files", {"a", "12"}, "12 files"},
        {"unclosed spec leaves the mark", "%1!x", {"v"}, "v!x"},
        {"escaped percent", "100%% sure", {}, "100% sure"},
        {"escaped percent before digit", "%%1", {"no"}, "%1"},
        {"line break", "a%nb", {}, "a\r\nb"},
        {"carriage return", "a%rb", {}, "a\rb"},
        {"tab", "a%tb", {}, "a\tb"},
        {"blank", "a%bb", {}, "a b"},
        {"dot and exclamation mark", "%.%!", {}, ".!"},
        {"%0 ends the output", "abc%0def%1", {"x"}, "abc"},
        {"unknown escape kept", "%x and %Temp%", {}, "%x and %Temp%"},
        {"percent at the very end", "100%", {}, "100%"},
        {"lone percent", "%", {}, "%"},
        {"insert not rescanned", "%1|%2", {"%2%0%%%n", "X"}, "%2%0%%%n|X"},
        {"empty format", "", {"a"}, ""},
    };
    for (const FormatCase& c : cases) {
        // Names the failing case in the output, since all cases share one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatMessageText(c.format, c.inserts), c.expected);
    }
}

TEST(StringTableTest, TextsAreExact) {
    // Forty-nine '=' above the start line, sixty below.
    const std::string logHeader =
        std::string(49, '=') + "\n\nInstallation started on %1\n\n" + std::string(60, '=') + "\n";
    const struct {
        int id;
        std::string expected;
    } cases[] = {
        {201, "%1 Setup"},
        {104, "sec"},
        {110, logHeader},
        {306, "Only one Brenmoor product may be installed/removed at a time."},
        {211,
         "This program may not be installed unless you have administrative privileges on this "
         "computer.\r\n\r\nIf you know the password to an administrative account, you can use that "
         "account to install the program."},
        {352,
         "Your EFTPOS pinpad could not be detected. Setup cannot continue until the pinpad is "
         "detected.\n\nWould you like to search again?"},
        {340,
         "An error occurred while setting the Add/Remove Programs information.\n\nReason: "
         "%1\n\nYou may still uninstall this poroduct by re-running setup."},
        {414,
         "The service \"%1\" has been set to run under a specific user account.\n \nIf the "
         "(un)install process is cancelled or encounters and error, this service will be "
         "recreated, but this user information will be lost.\n\nDo you wish to continue?"},
        {500, "Copying \"%1\" to \"%2\"..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LoadString(c.id), c.expected);
    }
}

TEST(StringTableTest, UnknownIdsGiveEmptyText) {
    // Ids picked around real entries: 202 just after 201, 519 just past the last progress text,
    // plus zero, negatives and both int extremes. Formatting an unknown id also gives empty text,
    // even when an insert is given.
    for (int id : {0, -1, 99, 202, 311, 519, 2000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(LoadString(id), "");
        EXPECT_EQ(FormatMessageId(id, {"x"}), "");
    }
}

TEST(StringTableTest, IdsAreAscendingUniqueAndEachIsFound) {
    // Each entry must be strictly above the last, which makes the ids unique. Each must also be
    // found again by LoadString.
    int previous = INT_MIN;
    for (const StringTableEntry& entry : StringTableEntries()) {
        SCOPED_TRACE(entry.id);
        EXPECT_GT(entry.id, previous);
        EXPECT_FALSE(entry.text.empty());
        EXPECT_EQ(LoadString(entry.id), entry.text);
        previous = entry.id;
    }
}

TEST(StringTableTest, EveryActionHasAProgressText) {
    // The progress texts take the nineteen ids 500 through 518.
    for (int id = 500; id <= 518; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(LoadString(id).empty());
    }
}

TEST(FormatMessageIdTest, FillsTableTexts) {
    EXPECT_EQ(FormatMessageId(201, {"Brenmoor"}), "Brenmoor Setup");
    // Traced: insert 3 is the host, insert 1 is joined onto "eftpos", and insert 2 is the app
    // value.
    EXPECT_EQ(FormatMessageId(200, {"_Acme", "setup", "sec.example.com"}),
              "https://sec.example.com/mkmi/eftpos_Acme/eftpos.aspx?app=setup");
    // A progress text keeps variable references in its inserts for later expansion.
    EXPECT_EQ(FormatMessageId(317, {"Copying \"%1\" to \"%InstallDir%\"..."}),
              "Undoing action:\n\nCopying \"%1\" to \"%InstallDir%\"...");
    // Only a fragment is checked: the two inserts land on their own labelled lines.
    EXPECT_NE(FormatMessageId(323, {"12345678", "7777777777777777"})
                  .find("\nTerminal ID: 12345678\nAccess Code: 7777777777777777\n\n"),
              std::string::npos);
}

}  // namespace
