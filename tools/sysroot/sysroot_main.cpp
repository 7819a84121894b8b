// sysroot: administers a system root for people and tests: set-up, paths, registry, start-up.
#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "platform/base/console_signals.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/files/file_ops.h"
#include "platform/files/pending_renames.h"
#include "platform/registry/registry.h"
#include "tools/sysroot/com_command.h"
#include "tools/sysroot/lnk_command.h"
#include "tools/sysroot/sc_command.h"

namespace {

// Usage writes this to standard output for --help (status 0) and to standard error for every
// syntax error (status 2).
constexpr const char* kUsage =
    "Usage: sysroot [--root DIR] COMMAND\n"
    "\n"
    "Administers the system root that holds the Windows environment of the setup program.\n"
    "The root is DIR, else $MARNOCK_SYSROOT, else the default for the user.\n"
    "\n"
    "Commands:\n"
    "  init           create and populate the system root: folders, drives and the registry\n"
    "                 with its default values (nothing changes when it exists); the system\n"
    "                 report tool marnock-sysinfo, found beside this program, is named as\n"
    "                 HKLM\\Software\\Microsoft\\Shared Tools\\MSInfo \"Path\" unless a\n"
    "                 program that exists is named there already\n"
    "  path           print the system root's folder\n"
    "  hostpath PATH  print the host path of a Windows path\n"
    "  boot           start the system root as Windows starts: carry out, in order, the file\n"
    "                 moves and deletions recorded for the next start (the registry value\n"
    "                 PendingFileRenameOperations), print each, and clear them; then roll\n"
    "                 back what a setup run that ended without finishing (a crash, a power\n"
    "                 loss) left half done, from its journal, saying what; then start the\n"
    "                 services whose start type is automatic\n"
    "  Run by root on a system root that another account owns, every command acts as\n"
    "  that account.\n"
    "  reg query KEY [/v NAME | /ve]\n"
    "                 print a key's values and subkeys, or one value\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]\n"
    "                 create the key and, with a name, /ve, /t or /d, write a value\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "                 delete a value, every value (/va), or the key with all its subkeys\n"
    "  com map N DEVICE\n"
    "                 make COMn (1 to 256) the host serial device DEVICE (/dev/ttyS0,\n"
    "                 /dev/ttyUSB0, a pseudo-terminal...), replacing an earlier mapping\n"
    "  com unmap N    remove COMn: the port no longer exists\n"
    "  com list       print each port and its device, \"(missing)\" when it is not there\n"
    "  sc create NAME binPath= COMMAND [start= auto|demand|disabled] [obj= ACCOUNT]\n"
    "            [DisplayName= TEXT]\n"
    "                 register a service: its key under\n"
    "                 HKLM\\SYSTEM\\CurrentControlSet\\Services\n"
    "  sc config NAME [binPath= COMMAND] [start= ...] [obj= ACCOUNT] [DisplayName= TEXT]\n"
    "  sc start|stop|delete NAME\n"
    "                 start it as a detached process, send it SIGTERM, or delete it (a running\n"
    "                 service is deleted once it has stopped)\n"
    "  sc query [NAME] | sc qc NAME\n"
    "                 print the state of one or every service, or a service's configuration\n"
    "  lnk show PATH  print a shell link's target, arguments, working folder, description\n"
    "                 and icon (PATH a Windows path such as C:\\...\\x.lnk, or a host path)\n"
    "\n"
    "Registry arguments work as with Windows' reg command:\n"
    "  KEY        HKLM\\..., HKEY_LOCAL_MACHINE\\..., HKCR\\... or HKEY_CLASSES_ROOT\\...\n"
    "  /v NAME    the value's name; /ve the key's default (unnamed) value\n"
    "  /t TYPE    REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or\n"
    "             REG_NONE\n"
    "  /d DATA    REG_DWORD: a decimal or 0x hexadecimal number; REG_BINARY and REG_NONE:\n"
    "             hexadecimal digits; REG_MULTI_SZ: strings separated by \\0 (or by /s)\n"
    "  /f         do not ask: without it, add does not replace an existing value and delete\n"
    "             asks for a yes on standard input\n"
    "Switches may start with / or -, in any case. Query prints lines as reg does:\n"
    "  \"    NAME    TYPE    DATA\".\n";

// RegistryError prints this only for the not-found code, so a missing key and a missing value both
// get this one message.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// Names the project's report tool where Windows names its system information tool, unless an
// existing entry already names a program that is there. The tool lies beside this program when
// installed, and in its own folder of the build tree.
void RegisterReportTool() {
    // Create opens the key under HKLM and makes it when it is absent; any failure returns quietly,
    // so init still succeeds without the entry.
    constexpr const char* kToolKey = "Software\\Microsoft\\Shared Tools\\MSInfo";
    platform::RegKey key;
    if (platform::RegKey::Create(platform::RootKey::kLocalMachine, kToolKey, key) != 0) {
        return;
    }
    // An existing Path is kept only while the file it names is there; a stale entry naming a
    // removed program is replaced below.
    std::string current;
    if (key.QueryString("Path", current) == 0 &&
        platform::GetFileAttributes(current) != platform::kInvalidAttributes) {
        return;
    }
    char self[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length; a failure
    // (-1) or an empty result ends the registration.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        return;
    }
    const std::string exe(self, static_cast<std::size_t>(len));
    // /proc/self/exe names an absolute path, so this cuts at the last slash to get the program's
    // folder, for example /usr/bin/sysroot gives /usr/bin.
    const std::string folder = exe.substr(0, exe.find_last_of('/'));
    // The installed location is tried before the build-tree subfolder, and the first executable
    // one found is registered.
    for (const std::string& candidate :
         {folder + "/marnock-sysinfo", folder + "/sysinfo/marnock-sysinfo"}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            // Nothing is printed: init prints only the root's folder, which scripts read.
            key.SetString("Path", platform::ToWindowsPath(candidate));
            return;
        }
    }
}

// Returns the status it was given, so callers can write return Usage(2).
int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

// Always returns 1, the exit status for a failure at run time, as opposed to 2 for bad syntax.
int Error(const std::string& text) {
    std::fputs(("ERROR: " + text + "\n").c_str(), stderr);
    return 1;
}

// kErrorFileNotFound gets the fixed not-found text; any other code is shown through
// SystemErrorText with the ERROR: prefix.
int RegistryError(std::uint32_t code) {
    if (code == platform::kErrorFileNotFound) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    return Error(platform::SystemErrorText(code));
}

// Only "y" or "yes", in any case, count as yes. When standard input is closed, a newline ends the
// prompt line and the answer counts as no, so an unattended run without /f cancels instead of
// proceeding.
bool Ask(const std::string& question) {
    Print(question + " (Yes/No)? ");
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        Print("\n");
        return false;
    }
    return strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0;
}

// A key argument split into its hive and the path below it.
struct KeyName {
    // rootName always holds the long hive name, so Display prints HKEY_LOCAL_MACHINE\Software even
    // when HKLM\Software was typed.
    platform::RootKey root = platform::RootKey::kLocalMachine;
    std::string rootName;
    std::string subkey;

    // An empty subkey stands for the hive itself, and only the hive name is shown.
    std::string Display() const { return subkey.empty() ? rootName : rootName + "\\" + subkey; }
};

// The hive is the text before the first backslash, and trailing backslashes are trimmed, so
// "hklm\Software\" gives HKEY_LOCAL_MACHINE and "Software". Any other hive returns false with
// subkey already written.
bool ParseKey(const std::string& text, KeyName& key) {
    const auto slash = text.find('\\');
    const std::string hive = text.substr(0, slash);
    key.subkey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    while (!key.subkey.empty() && key.subkey.back() == '\\') {
        key.subkey.pop_back();
    }
    if (strcasecmp(hive.c_str(), "HKLM") == 0 ||
        strcasecmp(hive.c_str(), "HKEY_LOCAL_MACHINE") == 0) {
        key.root = platform::RootKey::kLocalMachine;
        key.rootName = "HKEY_LOCAL_MACHINE";
        return true;
    }
    if (strcasecmp(hive.c_str(), "HKCR") == 0 ||
        strcasecmp(hive.c_str(), "HKEY_CLASSES_ROOT") == 0) {
        key.root = platform::RootKey::kClassesRoot;
        key.rootName = "HKEY_CLASSES_ROOT";
        return true;
    }
    return false;
}

// The switches after the key of a reg command.
struct RegOptions {
    // With hasName set, an empty name means the key's default value (/ve).
    bool hasName = false;  // /v or /ve
    std::string name;
    bool allValues = false;  // /va
    bool hasType = false;
    // add writes a string when /t is not given.
    std::string type = "REG_SZ";
    bool hasData = false;
    std::string data;
    // The two characters backslash and 0, not a NUL byte: the literal text users type between
    // REG_MULTI_SZ strings.
    std::string separator = "\\0";
    bool force = false;
};

bool IsSwitch(const std::string& arg, const char* name) {
    // Matches "/v", "-V" and so on; the length check rejects a lone "/" or "-".
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
           strcasecmp(arg.c_str() + 1, name) == 0;
}

// Switches that take a value consume the next argument. A /v with nothing after it, a second /v or
// /ve, or any unknown argument makes the whole command invalid. A repeated /t, /d or /s keeps the
// last one.
bool ParseOptions(const std::vector<std::string>& args, std::size_t i, RegOptions& options) {
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        if (IsSwitch(arg, "v") && hasNext && !options.hasName) {
            options.hasName = true;
            options.name = args[++i];
        } else if (IsSwitch(arg, "ve") && !options.hasName) {
            options.hasName = true;
        } else if (IsSwitch(arg, "va")) {
            options.allValues = true;
        } else if (IsSwitch(arg, "t") && hasNext) {
            options.hasType = true;
            options.type = args[++i];
        } else if (IsSwitch(arg, "d") && hasNext) {
            options.hasData = true;
            options.data = args[++i];
        } else if (IsSwitch(arg, "s") && hasNext) {
            options.separator = args[++i];
        } else if (IsSwitch(arg, "f")) {
            options.force = true;
        } else {
            return false;
        }
    }
    // /va cannot be combined with /v or /ve. An empty /s separator is rejected because EncodeData
    // would then find it at the same position each time and never advance.
    return !(options.allValues && options.hasName) && !options.separator.empty();
}

struct TypeName {
    std::uint32_t type;
    const char* name;
};

// Searched both ways: TypeText maps a number to its name, and EncodeData maps a name, in any case,
// to its number.
constexpr TypeName kTypeNames[] = {
    {platform::kRegNone, "REG_NONE"},          {platform::kRegSz, "REG_SZ"},
    {platform::kRegExpandSz, "REG_EXPAND_SZ"}, {platform::kRegBinary, "REG_BINARY"},
    {platform::kRegDword, "REG_DWORD"},        {platform::kRegMultiSz, "REG_MULTI_SZ"},
};

// Two upper-case digits per byte with no separators, so {0x0A, 0xFF} gives "0AFF".
std::string HexDigits(const std::vector<std::uint8_t>& data) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : data) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::string NumberInHex(std::uint32_t value) {
    char buffer[16];
    // No padding, lower-case digits: 16 prints as "0x10". Sixteen bytes hold "0x", eight digits
    // and the NUL.
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

std::string TypeText(std::uint32_t type) {
    for (const auto& t : kTypeNames) {
        if (t.type == type) {
            return t.name;
        }
    }
    // Types outside the table print as a number, for example 0x8.
    return NumberInHex(type);
}

std::string DataText(std::uint32_t type, const std::vector<std::uint8_t>& data) {
    const std::string raw(data.begin(), data.end());
    switch (type) {
        case platform::kRegSz:
        case platform::kRegExpandSz:
            // The terminating NUL and anything after it are dropped; data with no NUL is shown
            // whole.
            return raw.substr(0, raw.find('\0'));
        case platform::kRegMultiSz: {
            std::string text;
            std::size_t pos = 0;
            // Stops at an empty string (the double NUL) or at the end of the data. The min covers
            // a last string without a terminator, where find returns npos. "a\0b\0\0" prints as
            // a\0b.
            while (pos < raw.size() && raw[pos] != '\0') {
                const std::size_t end = std::min(raw.find('\0', pos), raw.size());
                text += (text.empty() ? "" : "\\0") + raw.substr(pos, end - pos);
                pos = end + 1;
            }
            return text;
        }
        case platform::kRegDword:
            if (data.size() == 4) {
                // REG_DWORD is stored little-endian: {0x10, 0, 0, 0} prints as 0x10. Data that is
                // not exactly four bytes falls back to hex digits.
                return NumberInHex(static_cast<std::uint32_t>(data[0]) | data[1] << 8 |
                                   data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
            }
            return HexDigits(data);
        default:
            return HexDigits(data);
    }
}

std::string ValueLine(const std::string& name, std::uint32_t type,
                      const std::vector<std::uint8_t>& data) {
    // Four spaces before and between the fields, as reg prints them; an empty name shows as
    // (Default).
    return "    " + (name.empty() ? std::string("(Default)") : name) + "    " + TypeText(type) +
           "    " + DataText(type, data) + "\n";
}

// The bytes reg add writes for the data of a type; false when the data does not fit it.
bool EncodeData(const RegOptions& options, std::uint32_t& type, std::vector<std::uint8_t>& bytes) {
    // Every table entry is compared; the last case-insensitive match sets type.
    bool known = false;
    for (const auto& t : kTypeNames) {
        if (strcasecmp(options.type.c_str(), t.name) == 0) {
            type = t.type;
            known = true;
        }
    }
    if (!known) {
        return false;
    }
    const std::string& data = options.data;
    bytes.clear();
    if (type == platform::kRegSz || type == platform::kRegExpandSz) {
        // The string gets one terminating NUL, so empty data is stored as a single 0 byte.
        bytes.assign(data.begin(), data.end());
        bytes.push_back(0);
    } else if (type == platform::kRegMultiSz) {
        std::size_t pos = 0;
        // Each piece between separators gets its own NUL, and a final NUL closes the list. Because
        // pos may equal the size, a trailing separator adds an empty string: "a\0" (backslash, 0)
        // gives a,0,0,0. Empty data gives a single 0.
        while (!data.empty() && pos <= data.size()) {
            std::size_t end = data.find(options.separator, pos);
            if (end == std::string::npos) {
                end = data.size();
            }
            bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                         data.begin() + static_cast<std::ptrdiff_t>(end));
            bytes.push_back(0);
            pos = end + options.separator.size();
        }
        bytes.push_back(0);
    } else if (type == platform::kRegDword) {
        char* end = nullptr;
        // Hex is chosen only for a 0x prefix with at least one more character; strtoull in base 16
        // accepts that prefix itself.
        const bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
        const unsigned long long value = std::strtoull(data.c_str(), &end, hex ? 16 : 10);
        // Rejects empty text, trailing characters, values above 32 bits, and a leading minus,
        // which strtoull would otherwise wrap into a large unsigned value.
        if (data.empty() || *end != '\0' || value > 0xFFFFFFFFull || data[0] == '-') {
            return false;
        }
        // Least significant byte first: "0x12345678" gives 78 56 34 12.
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    } else {
        // REG_BINARY and REG_NONE take hex digit pairs: "0aFF" gives 0x0A, 0xFF. Empty data gives
        // no bytes.
        if (data.size() % 2 != 0) {
            return false;
        }
        for (std::size_t i = 0; i < data.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = data.substr(i, 2);
            const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            // strtoul would skip a leading space or sign, so the first character is checked
            // separately; end catches a bad second one.
            if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
                return false;
            }
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return true;
}

int RegQuery(const KeyName& name, const RegOptions& options) {
    platform::RegKey key;
    // Open fails on a key that does not exist, so query never creates one.
    if (const std::uint32_t error = platform::RegKey::Open(name.root, name.subkey, key)) {
        return RegistryError(error);
    }
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (options.hasName) {
        // With /ve the name is empty and the default value is read.
        if (const std::uint32_t error = key.QueryValue(options.name, &type, &data)) {
            return RegistryError(error);
        }
        Print("\n" + name.Display() + "\n" + ValueLine(options.name, type, data) + "\n");
        return 0;
    }
    std::string text = "\n" + name.Display() + "\n";
    std::string valueName;
    // Values are read by index until EnumValue returns nonzero; a value that then fails QueryValue
    // is left out silently.
    for (std::uint32_t i = 0; key.EnumValue(i, valueName) == 0; ++i) {
        if (key.QueryValue(valueName, &type, &data) == 0) {
            text += ValueLine(valueName, type, data);
        }
    }
    text += "\n";
    std::string subkey;
    bool anySubkey = false;
    for (std::uint32_t i = 0; key.EnumKey(i, subkey) == 0; ++i) {
        text += name.Display() + "\\" + subkey + "\n";
        anySubkey = true;
    }
    // The blank line after the subkey list is printed only when there are subkeys, since the value
    // list already ends with one.
    Print(anySubkey ? text + "\n" : text);
    return 0;
}

int RegAdd(const KeyName& name, const RegOptions& options) {
    std::uint32_t type = platform::kRegSz;
    std::vector<std::uint8_t> bytes;
    // The data is checked before the key is created, so invalid data leaves the registry
    // unchanged.
    if (!EncodeData(options, type, bytes)) {
        return Error("Invalid syntax: \"" + options.data + "\" is no " + options.type + " data.");
    }
    platform::RegKey key;
    if (const std::uint32_t error = platform::RegKey::Create(name.root, name.subkey, key)) {
        return RegistryError(error);
    }
    // Without /v, /ve, /t or /d, only the key is created. /t or /d alone writes the default value.
    if (options.hasName || options.hasType || options.hasData) {
        // QueryValue with null outputs only tests whether the value exists; the prompt is shown
        // only then and only without /f.
        if (!options.force && key.QueryValue(options.name, nullptr, nullptr) == 0 &&
            !Ask("Value " + (options.name.empty() ? std::string("(Default)") : options.name) +
                 " exists, overwrite")) {
            Print("The operation was cancelled by the user.\n");
            return 1;
        }
        if (const std::uint32_t error =
                key.SetValue(options.name, type, bytes.data(), bytes.size())) {
            return RegistryError(error);
        }
    }
    Print("The operation completed successfully.\n");
    return 0;
}

int RegDelete(const KeyName& name, const RegOptions& options) {
    platform::RegKey key;
    // The key is opened first, so a missing key is reported before any question is asked.
    if (const std::uint32_t error = platform::RegKey::Open(name.root, name.subkey, key)) {
        return RegistryError(error);
    }
    std::uint32_t error = 0;
    if (options.hasName) {
        const std::string shown = options.name.empty() ? "(Default)" : options.name;
        if (!options.force && !Ask("Delete the registry value " + shown)) {
            Print("The operation was cancelled by the user.\n");
            return 1;
        }
        error = key.DeleteValue(options.name);
    } else if (options.allValues) {
        if (!options.force && !Ask("Delete all values under the registry key " + name.Display())) {
            Print("The operation was cancelled by the user.\n");
            return 1;
        }
        std::string valueName;
        // Index 0 is read every time because each deletion shifts the remaining values down. The
        // loop ends when none remain or at the first failed deletion.
        while (error == 0 && key.EnumValue(0, valueName) == 0) {
            error = key.DeleteValue(valueName);
        }
    } else {
        if (name.subkey.empty()) {
            return Error("A whole hive cannot be deleted.");
        }
        if (!options.force && !Ask("Permanently delete the registry key " + name.Display())) {
            Print("The operation was cancelled by the user.\n");
            return 1;
        }
        // The tree is deleted through its parent: "Software\A\B" opens "Software\A" and deletes
        // "B", and "Software" opens the hive root and deletes "Software".
        const auto slash = name.subkey.find_last_of('\\');
        platform::RegKey parent;
        error = platform::RegKey::Open(
            name.root, slash == std::string::npos ? "" : name.subkey.substr(0, slash), parent);
        if (error == 0) {
            // The handle opened above is released before its key is deleted.
            key.Close();
            error =
                parent.DeleteTree(name.subkey.substr(slash == std::string::npos ? 0 : slash + 1));
        }
    }
    if (error != 0) {
        return RegistryError(error);
    }
    Print("The operation completed successfully.\n");
    return 0;
}

int Reg(const std::vector<std::string>& args, std::size_t i) {
    // At least a verb and a key are needed.
    if (i + 1 >= args.size()) {
        return Usage(2);
    }
    const std::string& verb = args[i];
    KeyName name;
    RegOptions options;
    // The key and switches are checked before the verb, so a bad key is reported even for an
    // unknown verb. Syntax errors exit with 2, and registry failures with 1.
    if (!ParseKey(args[i + 1], name)) {
        std::fputs("ERROR: Invalid key name.\n", stderr);
        return 2;
    }
    if (!ParseOptions(args, i + 2, options)) {
        std::fputs("ERROR: Invalid syntax.\n", stderr);
        return 2;
    }
    if (strcasecmp(verb.c_str(), "query") == 0) {
        return RegQuery(name, options);
    }
    if (strcasecmp(verb.c_str(), "add") == 0) {
        return RegAdd(name, options);
    }
    if (strcasecmp(verb.c_str(), "delete") == 0) {
        return RegDelete(name, options);
    }
    return Usage(2);
}

int Boot() {
    std::uint32_t registryError = 0;
    // Only a failure to read the recorded operations stops boot early; then neither recovery nor
    // the services run.
    const auto results = platform::CarryOutPendingRenames(registryError);
    if (registryError != 0) {
        return Error("cannot read the pending file operations: " +
                     platform::SystemErrorText(registryError));
    }
    int status = 0;
    for (const auto& result : results) {
        const auto& r = result.rename;
        // An empty destination records a deletion; otherwise replaceExisting tells a replacing
        // move from a plain one.
        const std::string what = r.dest.empty()
                                     ? "delete \"" + r.source + "\""
                                     : std::string(r.replaceExisting ? "replace" : "move") + " \"" +
                                           r.source + "\" to \"" + r.dest + "\"";
        if (result.error == 0) {
            Print("done: " + what + "\n");
        } else {
            std::fputs(
                ("failed: " + what + ": " + platform::SystemErrorText(result.error) + "\n").c_str(),
                stderr);
            // A failed operation makes the exit status 1, but the remaining operations still run.
            status = 1;
        }
    }
    if (results.empty()) {
        Print("No file operations were pending.\n");
    }
    const RecoveryResult recovery =
        RecoverInterruptedRuns([](const std::string& line) { Print(line + "\n"); });
    // Any run kept aside, untrusted or refused makes boot exit with 1, though the services are
    // still started.
    if (recovery.keptAside > 0 || recovery.untrusted > 0 || recovery.refused > 0) {
        status = 1;
    }
    return StartAutomaticServices() != 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return Usage(2);
    }
    std::size_t i = 0;
    // --help and --version are recognised only as the first argument, before --root.
    if (args[i] == "--help" || args[i] == "-h") {
        return Usage(0);
    }
    if (args[i] == "--version") {
        std::fputs("sysroot " MARNOCK_VERSION "\n", stdout);
        return 0;
    }
    platform::KeepRunningOnWriteErrors();
    // --root is accepted only as the first argument, and it sets the root before any command reads
    // it.
    if (args[i] == "--root") {
        if (i + 1 >= args.size()) {
            std::fputs("sysroot: --root needs a folder\n", stderr);
            return 2;
        }
        platform::UseSysroot(args[i + 1]);
        i += 2;
    }
    if (i >= args.size()) {
        return Usage(2);
    }
    const std::string& command = args[i];
    // Root administering another account's system root does it as that account: the root's
    // registry, services and journals are that account's word, never to be carried out with
    // root's rights.
    const std::string owner = geteuid() == 0 ? platform::SysrootOwnerIfAnother() : std::string();
    if (std::string error; !owner.empty() && !platform::ActAsSysrootOwner(&error)) {
        std::fprintf(stderr, "sysroot: %s\n", error.c_str());
        return 1;
    }
    if (!owner.empty() && command == "boot") {
        std::fprintf(stderr,
                     "sysroot: the system root belongs to %s: booting it as that account.\n",
                     owner.c_str());
    }
    // These commands create the root when it is missing. path, com, sc and lnk use it as it is.
    if (command == "init" || command == "boot" || command == "reg" || command == "hostpath") {
        std::string error;
        if (!platform::EnsureSysroot(&error)) {
            std::fprintf(stderr, "sysroot: cannot set up \"%s\": %s\n",
                         platform::SysrootDir().c_str(), error.c_str());
            return 1;
        }
    }
    if (command == "init") {
        // The registry, with its default keys and values, is part of a new system root too.
        platform::RegKey machine;
        // Opening the HKLM root is what creates the registry in a new root. The folder is printed
        // last, only after every step has succeeded.
        if (const std::uint32_t error =
                platform::RegKey::Open(platform::RootKey::kLocalMachine, "", machine)) {
            return Error("cannot create the registry: " + platform::SystemErrorText(error));
        }
        RegisterReportTool();
        std::printf("%s\n", platform::SysrootDir().c_str());
        return 0;
    }
    if (command == "path") {
        std::printf("%s\n", platform::SysrootDir().c_str());
        return 0;
    }
    // hostpath without a path is not handled here. It falls through to the unknown-command message
    // and the usage with status 2.
    if (command == "hostpath" && i + 1 < args.size()) {
        const std::string host = platform::ToHostPath(args[i + 1]);
        // An empty result means ToHostPath found no host path for the Windows path.
        if (host.empty()) {
            std::fprintf(stderr, "sysroot: \"%s\" has no host path\n", args[i + 1].c_str());
            return 1;
        }
        std::printf("%s\n", host.c_str());
        return 0;
    }
    if (command == "boot") {
        return Boot();
    }
    if (command == "reg") {
        return Reg(args, i + 1);
    }
    if (command == "com") {
        return ComCommand(args, i + 1);
    }
    if (command == "sc") {
        return ScCommand(args, i + 1);
    }
    if (command == "lnk") {
        return LnkCommand(args, i + 1);
    }
    std::fprintf(stderr, "sysroot: unknown command \"%s\"\n", command.c_str());
    return Usage(2);
}
