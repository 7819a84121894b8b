// The program's string table (user-visible texts by id) and its positional-insert formatter.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct StringTableEntry {
    int id;
    std::string_view text;
};

// Every entry of the table, in ascending id order.
std::span<const StringTableEntry> StringTableEntries();

// Text of a string-table id; empty when the id has no text.
std::string LoadString(int id);

// Formats a message text with positional inserts, as FormatMessage does with an argument array
// of strings: %1 to %99 take the inserts (a missing one gives nothing, a "!fmt!" after the number
// is skipped), %% %n %r %t %b %. %! give % CRLF CR tab blank . !, %0 ends the text, and any other
// percent sign stays as it is. Inserted text is never scanned again.
std::string FormatMessageText(std::string_view format,
                              std::initializer_list<std::string_view> inserts);

// LoadString + FormatMessageText.
std::string FormatMessageId(int id, std::initializer_list<std::string_view> inserts);
