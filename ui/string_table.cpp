// The string table: every user-visible text by id, and the message formatter over it.
#include "ui/string_table.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>

namespace {

// Texts are kept exactly as the product has always shown them, odd wording included: support
// staff search logs and screenshots for these strings. 323 and 357 end where the helpdesk's
// telephone numbers follow; the numbers are a deployment setting and are not part of the table.
constexpr StringTableEntry kStringTable[] = {
    // 103-110: start-up, the default server host and the installation log header
    {103, "Windows sockets initialization failed."},
    {104, "sec"},
    {110,
     "=================================================\n\n"
     "Installation started on %1\n\n"
     "============================================================\n"},
    // 200-216: server addresses, the setup caption, wait texts and the administrator prompts
    {200, "https://%3/mkmi/eftpos%1/eftpos.aspx?app=%2"},
    {201, "%1 Setup"},
    {203, "Please wait while setup downloads product information from the internet..."},
    {204, "Please wait while setup loads the product information..."},
    {208, "Please wait while setup completes..."},
    {209, "https://%1/mkmi/eftpos/eftpos.aspx?app=complete"},
    {210, "Install Program As Other User"},
    {211,
     "This program may not be installed unless you have administrative privileges on this "
     "computer.\r\n\r\n"
     "If you know the password to an administrative account, you can use that account to "
     "install the program."},
    {214,
     "The account details that you have supplied do not appear to be valid.\n\n"
     "Please check the user name and password, and try again."},
    {215,
     "The specified user account does not appear to have administrative rights on this "
     "computer.\n\n"
     "Please try again with a different user account."},
    {216,
     "An error has occurred while attempting to log in using alternative credentials.\n\n"
     "Reason: %1\n\n"
     "Setup will now exit."},
    // 300-323: dialog questions, setup configuration loading and the results of a run
    {300, "Are you sure that you want to cancel setup?"},
    {301, "Cancel Setup"},
    {302, "Are you sure that you want to exit setup?"},
    {303, "Exit Setup"},
    {304, "Please select the directory to install this program to:"},
    {305, "&Cancel"},
    {306, "Only one Brenmoor product may be installed/removed at a time."},
    {307, "Waiting for the current operation to complete..."},
    {308, "This product cannot be installed on your version of Windows."},
    {309,
     "Setup was unable to load the setup configuration file.\n\n"
     "Please check that you are able to connect to the Internet."},
    {310, "%1 has been successfully installed."},
    {312, "%1 has been successfully removed."},
    {313, "Installation completed."},
    {314, "Reinstallation completed."},
    {315, "Removal completed."},
    {316, "Please wait while any changes are reversed..."},
    {317,
     "Undoing action:\n\n"
     "%1"},
    {318,
     "Setup must be run under a user account with administrative rights.\n\n"
     "Please log in as a computer administrator and try again."},
    {319,
     "Setup was unable to download %1 from the internet.\n\n"
     "Reason: %2\n\n"
     "Please check your internet connect and try again."},
    {320, "the setup configuration file"},
    {321, "%1 installation was aborted."},
    {322, "%1 removal was aborted."},
    {323,
     "No configuration file was found for the EFTPOS pinpad. Please contact the Brenmoor "
     "helpdesk.\n\n"
     "The following numbers will be needed to identify your EFTPOS terminal:\n"
     "Terminal ID: %1\n"
     "Access Code: %2\n\n"
     "The Brenmoor helpdesk may be reached on the following numbers:"},
    // 330-345: copying files and the Add/Remove Programs entry
    {330,
     "Setup was unable to create a backup of the file \"%1\".\n\n"
     "Reason: %2\n\n"
     "Please check this error, and re-run setup."},
    {331,
     "Setup was unable to copy \"%1\" to \"%2\".\n\n"
     "Reason: %3\n\n"
     "Please check this error, and re-run setup."},
    {332,
     "An error has occurred while trying to restore \"%1\".\n\n"
     "Reason: %2.\n\n"
     "An attempt will be made to restore the backup the next time the computer is "
     "rebooted."},
    {333,
     "An error has occurred while trying to restore \"%1\".\n\n"
     "The backup copy of the original file has been deleted.\n\n"
     "The new copy of the file has been left in its place."},
    {340,
     "An error occurred while setting the Add/Remove Programs information.\n\n"
     "Reason: %1\n\n"
     "You may still uninstall this poroduct by re-running setup."},
    {345,
     "The Add/Remove Programs information could not be removed.\n\n"
     "Reason: %1"},
    // 350-361: pinpad search, terminal configuration and file downloads
    {350, "Please ensure that your EFTPOS pinpad is plugged in and powered on."},
    {351, "Please wait while your EFTPOS pinpad is located..."},
    {352,
     "Your EFTPOS pinpad could not be detected. Setup cannot continue until the pinpad is "
     "detected.\n\n"
     "Would you like to search again?"},
    {353,
     "The configuration for your EFTPOS pinpad could not be downloaded.\n\n"
     "Reason: %1"},
    {354,
     "An error occurred while attempting to save a local copy of the configuration.\n\n"
     "Reason: %1"},
    {355, "Stopping services that may be using the EFTPOS pinpad..."},
    {357,
     "A possible fault was detected in the pinpad cable.\n\n"
     "Please contact the Brenmoor helpdesk.\n\n"
     "The Brenmoor helpdesk may be reached on the following numbers:"},
    {360,
     "The file \"%1\" could not be downloaded.\n\n"
     "Reason: %2"},
    {361,
     "An error occurred while attempting to save a local copy of a program file.\n\n"
     "Reason: %1"},
    // 370-390: USB-to-Serial driver, programs and COM libraries
    {370,
     "The USB-to-Serial adapter driver could not be downloaded.\n\n"
     "Reason: %1"},
    {371,
     "Cannot start the installation program for the USB-to-Serial adapter driver.\n\n"
     "Reason: %1"},
    {372,
     "The installation process for the USB-to-Serial adapter driver is taking an "
     "excessively long time.\n\n"
     "Setup will continue, but may fail if your EFTPOS pinpad is connected via the "
     "USB-to-Serial adapter."},
    {380,
     "An attempt to run the following command failed:\n\n"
     "%1\n\n"
     "Reason: %2"},
    {381,
     "The following program has been running for an excessively long time:\n\n"
     "%1\n\n"
     "This program will be terminated, and setup will continue."},
    {390,
     "An error occurred while registering the COM library \"%1\".\n\n"
     "Reason: %2"},
    // 400-433: deleting files, services, shortcuts and generated configuration files
    {400,
     "The file \"%1\" could not be prepared for deletion.\n\n"
     "Reason: %2\n\n"
     "This file will be deleted the next time you reboot your computer."},
    {410,
     "An error occurred while trying to install the service \"%1\".\n\n"
     "As service installation is handled internally by the service executable, setup "
     "cannot provide a reason for the failure.\n\n"
     "If the application has been able to record any information about this error, it "
     "will be available in the Application event log."},
    {411,
     "An error occurred while trying to remove the service \"%1\".\n\n"
     "Reason: %2"},
    {412,
     "An error occurred while trying to start the service \"%1\".\n\n"
     "Reason: %2\n\n"
     "Please check the Application event log for more detailed error information."},
    {413,
     "An error occurred while trying to stop the service \"%1\".\n\n"
     "Reason: %2\n\n"
     "Please check the Application event log for more detailed error information."},
    {414,
     "The service \"%1\" has been set to run under a specific user account.\n"
     " \n"
     "If the (un)install process is cancelled or encounters and error, this service will "
     "be recreated, but this user information will be lost.\n\n"
     "Do you wish to continue?"},
    {420,
     "An error occurred while trying to create the folder \"%1\" for the shortcut "
     "\"%2\".\n\n"
     "Reason: %3\n\n"
     "Would you like continue without creating the shortcut?"},
    {421,
     "An error occurred while trying to create the shortcut \"%1\".\n\n"
     "Reason: %2\n\n"
     "Would you like to continue without creating the shortcut?"},
    {430,
     "Setup was unable to create a backup of the file \"%1\".\n\n"
     "Reason: %2\n\n"
     "Please check this error, and re-run setup."},
    {431,
     "Setup was unable to create the configuration file \"%1\".\n\n"
     "Reason: %2\n\n"
     "Please check this error, and re-run setup."},
    {432,
     "An error has occurred while trying to restore \"%1\".\n\n"
     "The backup copy of the original file has been deleted.\n\n"
     "The new copy of the file has been left in its place."},
    {433,
     "An error has occurred while trying to restore \"%1\".\n\n"
     "Reason: %2.\n\n"
     "An attempt will be made to restore the backup the next time the computer is "
     "rebooted."},
    // 500-518: progress texts of the actions
    {500, "Copying \"%1\" to \"%2\"..."},
    {501, "Setting Add/Remove Programs information..."},
    {502, "Removing Add/Remove Programs information..."},
    {503, "Deleting \"%1\" from \"%2\"..."},
    {504, "Generating EFTPOS configuration files..."},
    {505, "Downloading file \"%1\"..."},
    {506, "Installing service \"%1\"..."},
    {507, "Removing service \"%1\"..."},
    {508, "Starting service \"%1\"..."},
    {509, "Stopping service \"%1\"..."},
    {510, "Downloading and installing the USB-to-Serial adapter driver..."},
    {511, "Registering \"%1\"..."},
    {512, "Unregistering \"%1\"..."},
    {513,
     "Running program:\n"
     "%1"},
    {514, "Setting flag to reload configuration..."},
    {515, "Removing folder \"%1\" (if empty)..."},
    {516, "Creating shortcut icon \"%1\", startin: \"%2\"..."},
    {517, "Removing shortcut icon \"%1\"..."},
    {518, "Downloading the setup configuration for your EFTPOS pinpad..."},
    // 522-523: registry values
    {522, "An error occurred while trying to write registry entry \"%1\"."},
    {523, "An error occurred while trying to delete registry entry \"%1\"."},
};

// LoadString finds ids by binary search, so the table must stay in strictly ascending id order.
static_assert(std::ranges::adjacent_find(kStringTable, std::ranges::greater_equal{},
                                         &StringTableEntry::id) == std::ranges::end(kStringTable),
              "string table ids must be unique and in ascending order");

// Finds an id's text in the sorted table. An id with no entry gives an empty view, which
// LoadString turns into an empty string and FormatMessageId into an empty message.
std::string_view FindText(int id) {
    // lower_bound compares entries by their id and returns the first entry whose id is not less
    // than the one sought. It depends on the ascending order that the static_assert checks. For id
    // 999, which lies above the last entry 523, it returns the end.
    const auto* entry = std::ranges::lower_bound(kStringTable, id, {}, &StringTableEntry::id);
    // Both tests are needed. The end test covers an id above every entry. The id test covers a gap
    // such as 311, where the search lands on 312, the next higher id.
    if (entry == std::ranges::end(kStringTable) || entry->id != id) {
        return {};
    }
    // The view points into a string literal held by the constant table, so it stays valid for the
    // whole run.
    return entry->text;
}

bool IsDigit(char c) {
    // A plain ASCII range check that does not depend on the locale. It is used only for the
    // optional second digit of an insert number.
    return c >= '0' && c <= '9';
}

// An insert may carry a printf-style spec between exclamation marks (%1!s!). Only string inserts
// are used, so the spec is skipped and the insert is written as it is. Without a closing mark
// there is no spec and the "!" stays in the text.
std::size_t SkipInsertSpec(std::string_view format, std::size_t pos) {
    // pos is just past the insert number. At the end of format there is nothing to skip.
    if (pos < format.size() && format[pos] == '!') {
        // The search starts after the opening mark, so "%1!!" has an empty spec that is skipped
        // too.
        const std::size_t close = format.find('!', pos + 1);
        // Any later "!" closes the spec. For "%1! Wait! Go" everything up to the second mark is
        // dropped, and scanning resumes at " Go".
        if (close != std::string_view::npos) {
            return close + 1;
        }
    }
    // An unchanged position means the character after the number is read as ordinary text by
    // FormatMessageText.
    return pos;
}

}  // namespace

std::span<const StringTableEntry> StringTableEntries() {
    // The span views the constant array itself, so it stays valid for the program's lifetime and
    // lists entries in ascending id order.
    return kStringTable;
}

std::string LoadString(int id) {
    // Copies the text out of the table, so the result may be changed freely. An unknown id gives
    // an empty string.
    return std::string(FindText(id));
}

std::string FormatMessageText(std::string_view format,
                              std::initializer_list<std::string_view> inserts) {
    // A single left-to-right pass. Literal runs between percent signs are copied as they are, and
    // each percent sequence is decoded. pos always marks the next unread character of format.
    std::string out;
    // Only a size guess: inserts and %n can make the output longer, while %0 and skipped specs
    // make it shorter.
    out.reserve(format.size());
    std::size_t pos = 0;
    while (pos < format.size()) {
        const std::size_t percent = format.find('%', pos);
        if (percent == std::string_view::npos) {
            // There are no more percent signs, so the rest is copied verbatim and the pass ends.
            out.append(format.substr(pos));
            break;
        }
        // Copies the literal run that lies before this percent sign.
        out.append(format.substr(pos, percent - pos));
        // A trailing percent sign has no character to decode, so "100%" comes out as "100%".
        if (percent + 1 == format.size()) {
            out.push_back('%');
            break;
        }
        const char next = format[percent + 1];
        // By default the percent sign and one character are consumed. The digit branch may consume
        // more, and the default case below steps back.
        pos = percent + 2;
        // Only 1 to 9 start an insert. "%0" falls through to the switch, where it ends the text.
        if (next >= '1' && next <= '9') {
            std::size_t number = static_cast<std::size_t>(next - '0');
            // At most two digits are read. "%10" is insert 10, not insert 1 followed by "0".
            // "%123" is insert 12 followed by a literal "3", because the third digit is left for
            // the next literal run.
            if (pos < format.size() && IsDigit(format[pos])) {
                number = number * 10 + static_cast<std::size_t>(format[pos] - '0');
                ++pos;
            }
            // The spec is skipped even when the insert is missing, so no "!s!" ever reaches the
            // output.
            pos = SkipInsertSpec(format, pos);
            // A missing insert gives nothing; the inserted text is not scanned for escapes.
            if (number <= inserts.size()) {
                // The first digit is 1 to 9, so number is at least 1 and number - 1 cannot wrap.
                // With entry 331 and only two inserts, %1 and %2 are filled and %3 gives nothing,
                // leaving "Reason: " followed by the blank lines.
                out.append(std::data(inserts)[number - 1]);
            }
            // pos already lies past the number and any spec, so the switch below is skipped.
            continue;
        }
        switch (next) {
            case '0':
                // Output stops at once. Everything after "%0" in format is dropped, and nothing is
                // appended.
                return out;
            case '%':
                // "%%" is the way to write a literal percent sign directly before a digit. For
                // example, "%%1" gives "%1" rather than an insert.
                out.push_back('%');
                break;
            case 'n':
                // Two characters, CR then LF. "%r" below gives only the CR.
                out.append("\r\n");
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'b':
                // "%b" gives one ordinary blank.
                out.push_back(' ');
                break;
            case '.':
                // "%." writes a dot that is not taken as part of any sequence.
                out.push_back('.');
                break;
            case '!':
                // "%!" lets a "!" follow an insert without being read as the start of a spec. For
                // example, "%1%! Done" gives the insert, then "!", then " Done".
                out.push_back('!');
                break;
            default:
                // Not an escape: the percent sign stands for itself and the next character is
                // scanned as ordinary text.
                out.push_back('%');
                // Stepping back to percent + 1 makes the next pass copy the following character as
                // literal text. "50% off" therefore comes out as "50% off", and "%x" as "%x".
                pos = percent + 1;
                break;
        }
    }
    // Reached when format is used up, or after the trailing-percent case breaks out.
    return out;
}

std::string FormatMessageId(int id, std::initializer_list<std::string_view> inserts) {
    // An unknown id formats an empty view and gives an empty string whatever the inserts. Id 310
    // with the insert "Demo" gives "Demo has been successfully installed."
    return FormatMessageText(FindText(id), inserts);
}
