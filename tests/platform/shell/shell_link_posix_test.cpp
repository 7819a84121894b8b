// Shell links: what the writer makes is read back by lnkinfo; a link loaded and saved again keeps
// what was not set; damaged files are refused without reading past their end, and pipes or
// devices in a link's place at once; the sysroot tool shows a link's text without letting it
// act on the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/shell/shell_link.h"
#include "tests/support/lnkinfo.h"
#include "tests/support/temp_sysroot.h"

namespace {

using platform::ShellLink;
using platform::ShellLinkData;
using testing_support::ReadFile;
using testing_support::ReadWithLnkinfo;

// Copies each char of the text into a byte, so a file read back as a string can be compared with a
// serialized link's byte vector.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// An extra data block with a signature no reader knows.
platform::LinkExtraBlock UnknownBlock(std::uint32_t signature, std::uint8_t fill) {
    // The bytes start with the block's own 4-byte size and 4-byte signature, each little-endian,
    // and are then padded with the fill byte; with size 20 and signature 0xA0000099 they begin 14
    // 00 00 00 99 00 00 A0, followed by 12 fill bytes.
    platform::LinkExtraBlock block{signature, {}};
    // The size counts the 8 header bytes too, so 20 leaves 12 bytes of fill.
    const std::uint32_t size = 20;
    // Lowest byte first: shifts of 0, 8, 16 and 24 take the four bytes in turn.
    for (int i = 0; i < 4; ++i) {
        block.bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        block.bytes.push_back(static_cast<std::uint8_t>(signature >> (8 * i)));
    }
    // Grows the 8 header bytes to 20 by appending fill; the header stays as written.
    block.bytes.resize(size, fill);
    return block;
}

// Each test gets its own temporary system root, with a C:\Links folder for the links and an
// existing target program beside it.
class ShellLinkTest : public ::testing::Test {
protected:
    ShellLinkTest() {
        std::filesystem::create_directories(root.DriveC() + "/Links");
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor");
        // The target holds the 7 bytes of "program", the size NetworkTargetAndHeaderFacts expects
        // in the header.
        std::ofstream(root.DriveC() + "/Program Files/Brenmoor/app.exe") << "program";
    }

    // ShellLink takes Windows paths; the host path is what lnkinfo, std::filesystem and the stream
    // writes need.
    std::string Host(const std::string& path) { return platform::ToHostPath(path); }

    // A link with every property the action leaves alone, saved to the path.
    void SaveRichLink(const std::string& path) {
        // ASSERT in a void helper only returns from the helper, so a caller goes on after a failed
        // setter; the hotkey, show command 7 and icon index 3 set here are the values later tests
        // expect to survive.
        ShellLink link;
        ASSERT_EQ(link.SetPath("C:\\Program Files\\Brenmoor\\app.exe"), platform::kSOk);
        link.SetDescription("The payment program");
        link.SetIconLocation("C:\\Program Files\\Brenmoor\\icons.dll", 3);
        link.SetHotkey(0x0641);
        link.SetShowCmd(7);
        // Save with true makes the saved path the link's current file; LoadAndSaveKeepsEveryByte
        // shows that with false the current file stays the loaded one.
        ASSERT_EQ(link.Save(path, true), platform::kSOk);
    }

    testing_support::TempSysroot root;
};

// Each case writes a link, has the external lnkinfo read it, then reads it with this code's own
// reader and link object.
TEST_F(ShellLinkTest, WrittenLinksAreReadBackByLnkinfo) {
    const struct {
        const char* target;
        const char* workingDir;
        const char* arguments;
        const char* relative;
    } cases[] = {
        {"C:\\Program Files\\Brenmoor\\app.exe", "C:\\Program Files\\Brenmoor",
         "/config \"C:\\x y\\pos.xml\" -v", "..\\Program Files\\Brenmoor\\app.exe"},
        {"C:\\Program Files\\Brenmoor\\app.exe", "", "", "..\\Program Files\\Brenmoor\\app.exe"},
        {"C:\\Links\\tool.exe", "C:\\Links", "", ".\\tool.exe"},
        {"Z:\\opt\\brenmoor\\pos", "", "--verbose", "(none)"},
        {"C:\\Program Files\\Brenmoor\\Caf\xC3\xA9\\Kasse.exe", "C:\\Caf\xC3\xA9", "\xE2\x82\xAC",
         "..\\Program Files\\Brenmoor\\Caf\xC3\xA9\\Kasse.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ShellLink link;
        ASSERT_EQ(link.SetPath(c.target), platform::kSOk);
        // An empty field means its setter is not called; lnkinfo then reports "(none)" while the
        // getter returns "".
        if (*c.workingDir != '\0') {
            ASSERT_EQ(link.SetWorkingDirectory(c.workingDir), platform::kSOk);
        }
        if (*c.arguments != '\0') {
            ASSERT_EQ(link.SetArguments(c.arguments), platform::kSOk);
        }
        // Every case reuses the same file, removed at the end of the loop, so no case reads an
        // earlier case's link.
        ASSERT_EQ(link.Save("C:\\Links\\case.lnk", true), platform::kSOk);

        const auto info = ReadWithLnkinfo(Host("C:\\Links\\case.lnk"));
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(info["Local path"], c.target) << info.output;
        EXPECT_EQ(info["Working directory"], *c.workingDir ? c.workingDir : "(none)");
        EXPECT_EQ(info["Command line arguments"], *c.arguments ? c.arguments : "(none)");
        // The relative path is taken from C:\Links, where the link lies: "..\Program Files\..."
        // climbs out of it, a target inside it gives ".\tool.exe", and the target on drive Z gets
        // none.
        EXPECT_EQ(info["Relative path"], c.relative) << info.output;

        // Our own reader agrees.
        ShellLinkData data;
        // Only success is checked here; the field values are compared through the reloaded link
        // object below.
        ASSERT_TRUE(platform::ReadShellLinkFile("C:\\Links\\case.lnk", data));
        ShellLink reread;
        ASSERT_EQ(reread.Load("C:\\Links\\case.lnk", platform::kStgmRead), platform::kSOk);
        EXPECT_EQ(reread.GetPath(), c.target);
        EXPECT_EQ(reread.GetWorkingDirectory(), c.workingDir);
        EXPECT_EQ(reread.GetArguments(), c.arguments);
        std::filesystem::remove(Host("C:\\Links\\case.lnk"));
    }
}

// A UNC target must show its server and share in lnkinfo's output and come back unchanged from
// Load.
TEST_F(ShellLinkTest, NetworkTargetAndHeaderFacts) {
    ShellLink link;
    ASSERT_EQ(link.SetPath("\\\\pos-server\\share\\bin\\pos.exe"), platform::kSOk);
    ASSERT_EQ(link.Save("C:\\Links\\net.lnk", true), platform::kSOk);
    const auto info = ReadWithLnkinfo(Host("C:\\Links\\net.lnk"));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("\\\\pos-server\\share"), std::string::npos) << info.output;
    ShellLink reread;
    ASSERT_EQ(reread.Load("C:\\Links\\net.lnk", platform::kStgmRead), platform::kSOk);
    EXPECT_EQ(reread.GetPath(), "\\\\pos-server\\share\\bin\\pos.exe");

    // The header carries the existing target's size.
    ShellLink local;
    ASSERT_EQ(local.SetPath("C:\\Program Files\\Brenmoor\\app.exe"), platform::kSOk);
    // SetPath alone fills the header from the existing file: 7 is the length of "program" written
    // by the fixture, and a nonzero write time shows the file's times were read.
    EXPECT_EQ(local.Data().fileSize, 7u);
    EXPECT_NE(local.Data().writeTime, 0u);
}

TEST_F(ShellLinkTest, LoadAndSaveKeepsEveryByte) {
    SaveRichLink("C:\\Links\\rich.lnk");
    ShellLinkData data;
    ASSERT_TRUE(platform::ReadShellLinkFile("C:\\Links\\rich.lnk", data));
    // Add what our writer never makes: an ID list, unknown extra data, bytes after the end, and
    // an 8-bit variant of the same link.
    data.flags |= platform::kHasLinkTargetIdList;
    data.idList = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69,
                   0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D, 0x00, 0x00};
    // A signature the reader does not know, so the block can only survive as raw bytes.
    data.extraBlocks.push_back(UnknownBlock(0xA0000099, 0x5A));
    data.trailing = {1, 2, 3};
    // The 8-bit copy keeps the ID list, unknown block and trailing bytes, and swaps its strings
    // for text that 8-bit strings can hold.
    ShellLinkData ansi = data;
    ansi.flags &= ~platform::kIsUnicode;
    ansi.strings[platform::kLinkName] = "Kasse";
    ansi.strings[platform::kLinkRelativePath] = "..\\Program Files\\Brenmoor\\app.exe";
    ansi.strings[platform::kLinkIconLocation] = "C:\\icons.dll";

    for (const ShellLinkData* variant : {&data, &ansi}) {
        // The serializer's output is both what is written and the reference that the resave must
        // match byte for byte.
        const std::vector<std::uint8_t> original = platform::SerializeShellLink(*variant);
        // trunc, because rich.lnk already holds the longer or shorter link saved by SaveRichLink.
        std::ofstream(Host("C:\\Links\\rich.lnk"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(original.data()),
                   static_cast<std::streamsize>(original.size()));
        ShellLink link;
        ASSERT_EQ(link.Load("C:\\Links\\rich.lnk", platform::kStgmReadWrite), platform::kSOk);
        // Saving with false to a second file leaves the loaded file as the current one, which the
        // next checks rely on.
        ASSERT_EQ(link.Save("C:\\Links\\again.lnk", false), platform::kSOk);
        EXPECT_EQ(Bytes(ReadFile(Host("C:\\Links\\again.lnk"))), original);
        EXPECT_EQ(link.GetCurFile(), "C:\\Links\\rich.lnk");
        std::filesystem::remove(Host("C:\\Links\\again.lnk"));
    }
}

TEST_F(ShellLinkTest, EightBitLinkBecomesUnicodeForTextItCannotHold) {
    ShellLink made;
    ASSERT_EQ(made.SetPath("C:\\Program Files\\Brenmoor\\app.exe"), platform::kSOk);
    // Starts from a link built in memory and clears the Unicode flag, so the file's strings are
    // 8-bit.
    ShellLinkData ansi = made.Data();
    ansi.flags &= ~platform::kIsUnicode;
    ansi.strings[platform::kLinkName] = "Kasse";
    const auto bytes = platform::SerializeShellLink(ansi);
    std::ofstream(Host("C:\\Links\\ansi.lnk"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    ShellLink link;
    ASSERT_EQ(link.Load("C:\\Links\\ansi.lnk", platform::kStgmReadWrite), platform::kSOk);
    // Plain ASCII text leaves the link 8-bit, as the next check shows.
    ASSERT_EQ(link.SetArguments("--mode plain"), platform::kSOk);
    EXPECT_EQ(link.Data().flags & platform::kIsUnicode, 0u);
    // The euro sign sets the Unicode flag; the description "Kasse", stored 8-bit before, must
    // still read back through lnkinfo after the switch.
    ASSERT_EQ(link.SetArguments("--currency \xE2\x82\xAC"), platform::kSOk);
    EXPECT_NE(link.Data().flags & platform::kIsUnicode, 0u);
    ASSERT_EQ(link.Save("C:\\Links\\ansi.lnk", true), platform::kSOk);
    const auto info = ReadWithLnkinfo(Host("C:\\Links\\ansi.lnk"));
    EXPECT_EQ(info["Description"], "Kasse") << info.output;
    EXPECT_EQ(info["Command line arguments"], "--currency \xE2\x82\xAC") << info.output;
}

TEST_F(ShellLinkTest, NewTargetKeepsWhatWasNotSetAndDropsWhatNamedTheOldTarget) {
    SaveRichLink("C:\\Links\\rich.lnk");
    ShellLinkData data;
    ASSERT_TRUE(platform::ReadShellLinkFile("C:\\Links\\rich.lnk", data));
    data.flags |= platform::kHasLinkTargetIdList;
    // A short ID list for the old target; the save after SetPath must drop it.
    data.idList = {0x04, 0x00, 0x01, 0x02, 0x00, 0x00};
    const auto unknown = UnknownBlock(0xA0000099, 0x5A);
    // Of the two blocks, 0xA0000003 is the one expected to go with the old target and 0xA0000099
    // the one expected to stay.
    data.extraBlocks = {UnknownBlock(0xA0000003, 0x11), unknown};
    const auto bytes = platform::SerializeShellLink(data);
    std::ofstream(Host("C:\\Links\\rich.lnk"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    ShellLink link;
    ASSERT_EQ(link.Load("C:\\Links\\rich.lnk", platform::kStgmReadWrite), platform::kSOk);
    // Working directory and arguments are set before the new target, and the checks below show
    // SetPath does not reset them.
    ASSERT_EQ(link.SetWorkingDirectory("C:\\Work"), platform::kSOk);
    ASSERT_EQ(link.SetArguments("/new"), platform::kSOk);
    ASSERT_EQ(link.SetPath("C:\\Links\\other.exe"), platform::kSOk);
    ASSERT_EQ(link.Save("C:\\Links\\rich.lnk", true), platform::kSOk);

    ShellLinkData saved;
    ASSERT_TRUE(platform::ReadShellLinkFile("C:\\Links\\rich.lnk", saved));
    // Hotkey, show command and icon index come from SaveRichLink and were never set on this
    // object.
    EXPECT_EQ(saved.hotKey, 0x0641);
    EXPECT_EQ(saved.showCommand, 7u);
    EXPECT_EQ(saved.iconIndex, 3);
    EXPECT_EQ(saved.strings[platform::kLinkName], data.strings[platform::kLinkName]);
    EXPECT_EQ(saved.strings[platform::kLinkIconLocation],
              data.strings[platform::kLinkIconLocation]);
    // The tracker named the old target; the unknown block stays byte for byte.
    ASSERT_EQ(saved.extraBlocks.size(), 1u);
    EXPECT_EQ(saved.extraBlocks[0].bytes, unknown.bytes);
    // The flag is cleared with the list, so no reader looks for an ID list that names the old
    // target.
    EXPECT_EQ(saved.flags & platform::kHasLinkTargetIdList, 0u);

    const auto info = ReadWithLnkinfo(Host("C:\\Links\\rich.lnk"));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(info["Local path"], "C:\\Links\\other.exe");
    EXPECT_EQ(info["Description"], "The payment program");
    EXPECT_EQ(info["Icon location"], "C:\\Program Files\\Brenmoor\\icons.dll");
    EXPECT_EQ(info["Working directory"], "C:\\Work");
    EXPECT_EQ(info["Command line arguments"], "/new");
}

TEST_F(ShellLinkTest, DamagedLinksAreRefusedWithoutReadingPastTheEnd) {
    ShellLink link;
    ASSERT_EQ(link.SetPath("C:\\a\\b.exe"), platform::kSOk);
    ASSERT_EQ(link.SetArguments("x"), platform::kSOk);
    ShellLinkData data = link.Data();
    data.extraBlocks.push_back(UnknownBlock(0xA0000099, 0));
    const std::vector<std::uint8_t> valid = platform::SerializeShellLink(data);
    // The LinkInfo starts right after the 76-byte header, as this link has no ID list.
    const std::size_t info = 76;
    // The string data follows the LinkInfo directly.
    const std::size_t strings = info + data.linkInfo.size();
    // 2 + 2 is one string: the 2-byte count and one 2-byte UTF-16 unit of the arguments "x"; the
    // extra data begins after it.
    const std::size_t extra = strings + 2 + 2;

    ShellLinkData parsed;
    ASSERT_TRUE(platform::ParseShellLink(valid, parsed));
    EXPECT_EQ(parsed.linkInfoPath, "C:\\a\\b.exe");
    // Every cut through the structures before the extra data is refused; none reads past the end
    // (the sanitizer build checks that).
    for (std::size_t size = 0; size < valid.size(); ++size) {
        // Each prefix is parsed in place through a span, so any read past size goes outside the
        // cut.
        const bool read = platform::ParseShellLink(std::span(valid.data(), size), parsed);
        // Only cuts before the extra data must fail; longer cuts are still parsed, so the
        // sanitizer sees their reads.
        if (size < extra) {
            EXPECT_FALSE(read) << size;
        }
    }

    // Each entry overwrites bytes at an offset in a fresh copy of the valid link; the comments
    // name the limit each patch breaks.
    const struct {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> patch;
    } damage[] = {
        {"header size", 0, {0x4D}},
        {"class id", 4, {0x02}},
        {"ID list flag without a list that fits", 20, {0x03}},
        {"LinkInfo larger than the file", info, {0xFF, 0xFF, 0x00, 0x00}},
        {"LinkInfo header larger than the LinkInfo", info + 4, {0xFF}},
        {"volume beyond the LinkInfo", info + 12, {0xFF}},
        {"volume size beyond the LinkInfo", info + 0x1C, {0xFF}},
        {"local path beyond the LinkInfo", info + 16, {0xFF}},
        {"local path without its end", info + data.linkInfo.size() - 2, {'x', 'x'}},
        {"string longer than the file", strings, {0xFF, 0xFF}},
        {"extra block shorter than its header", extra, {0x05}},
        {"extra block longer than the file", extra + 1, {0x10}},
    };
    for (const auto& d : damage) {
        std::vector<std::uint8_t> bytes = valid;
        // std::copy overwrites in place; the file keeps its length, so each refusal comes from a
        // field that no longer fits.
        std::copy(d.patch.begin(), d.patch.end(), bytes.begin() + static_cast<long>(d.offset));
        EXPECT_FALSE(platform::ParseShellLink(bytes, parsed)) << d.what;
    }

    // A file that is no link is not loaded, and says why.
    std::ofstream(Host("C:\\Links\\text.lnk")) << "not a link at all, just some text";
    ShellLink reader;
    // Load reports the failure as an HRESULT built from a Win32 code, not only a generic failure.
    EXPECT_EQ(reader.Load("C:\\Links\\text.lnk", platform::kStgmRead),
              platform::HResultFromWin32(13));
}

TEST_F(ShellLinkTest, FailedSaveLeavesTheFileAsItWas) {
    SaveRichLink("C:\\Links\\rich.lnk");
    const std::string before = ReadFile(Host("C:\\Links\\rich.lnk"));
    // Mode 0444 makes the existing link read-only, so the save below cannot write it.
    chmod(Host("C:\\Links\\rich.lnk").c_str(), 0444);
    ShellLink link;
    ASSERT_EQ(link.SetPath("C:\\Links\\other.exe"), platform::kSOk);
    // The refused save must leave the old bytes whole, so nothing is truncated or replaced before
    // the write is known to succeed.
    EXPECT_EQ(link.Save("C:\\Links\\rich.lnk", true), platform::HResultFromWin32(5));
    EXPECT_EQ(ReadFile(Host("C:\\Links\\rich.lnk")), before);
    // A folder that does not exist gives its own error code.
    EXPECT_EQ(link.Save("C:\\Nowhere\\x.lnk", true), platform::HResultFromWin32(3));
    // Nothing is left behind beside the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.DriveC() + "/Links"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ShellLinkTest, SysrootToolShowsALink) {
    SaveRichLink("C:\\Links\\rich.lnk");
    const std::string tool = testing_support::BuiltProgram("tools/sysroot");
    // --root points the tool at this test's system root; the link path stays a Windows path.
    const auto shown = testing_support::RunProgram(
        tool, {"--root", root.Root(), "lnk", "show", "C:\\Links\\rich.lnk"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // Unset arguments and working folder print as empty values, and the icon prints as location,
    // comma, index.
    EXPECT_EQ(shown.out,
              "Target:           C:\\Program Files\\Brenmoor\\app.exe\n"
              "Arguments:        \n"
              "Working folder:   \n"
              "Description:      The payment program\n"
              "Icon:             C:\\Program Files\\Brenmoor\\icons.dll,3\n");
    const auto missing =
        testing_support::RunProgram(tool, {"--root", root.Root(), "lnk", "show", "C:\\none.lnk"});
    // A link the tool cannot read exits 1 and names the link on stderr.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the link \"C:\\none.lnk\""), std::string::npos)
        << missing.err;
    // A request the tool does not take exits 2, kept apart from 1 for a link it cannot read.
    EXPECT_EQ(testing_support::RunProgram(tool, {"lnk", "list"}).exitCode, 2);
}

// A pipe with no writer, or a device, where a link should be: the open of the pipe would wait for
// a writer for ever and the device's content never ends. Both are refused at once, and a save
// leaves them where they were.
TEST_F(ShellLinkTest, PipeOrDeviceInALinksPlaceIsRefusedAtOnce) {
    // make puts the node in the link's place and returns 0 on success; stands checks afterwards
    // that the same node is still there.
    const struct {
        const char* name;
        int (*make)(const std::string& hostPath);
        bool (*stands)(const std::string& hostPath);
    } cases[] = {
        {"a pipe", [](const std::string& host) { return mkfifo(host.c_str(), 0644); },
         [](const std::string& host) {
             // lstat neither opens nor follows the node, so checking the pipe cannot block.
             struct stat st {};
             return lstat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
         }},
        {"a device", [](const std::string& host) { return symlink("/dev/zero", host.c_str()); },
         [](const std::string& host) {
             // The device is reached through a symbolic link to /dev/zero; lstat checks the
             // symbolic link itself, not the device.
             struct stat st {};
             return lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         }},
    };
    // The same code is expected from both loads and the save, whatever the node is.
    const platform::HResult refused = platform::HResultFromWin32(222);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("C:\\Links\\") + c.name + ".lnk";
        ASSERT_EQ(c.make(Host(path)), 0);
        ShellLink reader;
        // Both a read-only and a read-write open must be refused without waiting on the pipe or
        // reading the device.
        EXPECT_EQ(reader.Load(path, platform::kStgmRead), refused);
        EXPECT_EQ(reader.Load(path, platform::kStgmReadWrite | platform::kStgmShareDenyWrite),
                  refused);
        ShellLink writer;
        ASSERT_EQ(writer.SetPath("C:\\Program Files\\Brenmoor\\app.exe"), platform::kSOk);
        // Refusing the save leaves the pipe or symbolic link as it was, not replaced by a regular
        // file.
        EXPECT_EQ(writer.Save(path, true), refused);
        EXPECT_TRUE(c.stands(Host(path)));
        // Nothing is left behind beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.DriveC() + "/Links"),
                                std::filesystem::directory_iterator()),
                  &c - cases + 1);
    }
    // The tool meets the same pipe: nothing on stdout, one line on stderr with the reason.
    const auto shown = testing_support::RunProgram(
        testing_support::BuiltProgram("tools/sysroot"),
        {"--root", root.Root(), "lnk", "show", "C:\\Links\\a pipe.lnk"});
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err,
              "sysroot: cannot read the link \"C:\\Links\\a pipe.lnk\": The path names a pipe, "
              "device or socket, not a file.\n");
}

// Text of a damaged or hostile link reaches the terminal as escapes: control characters, C1
// controls, direction marks and bytes that are not UTF-8; the rest as it is.
TEST_F(ShellLinkTest, SysrootToolShowsControlCharactersAndBadBytesAsEscapes) {
    const struct {
        const char* name;
        std::string description;
        bool unicode;  // else the link's strings are 8-bit, passed on as their bytes
        std::string shown;
    } cases[] = {
        {"a title sequence", "\x1b]0;owned\x07", false, "\\x1B]0;owned\\x07"},
        {"line ends, a tab and DEL", "one\r\ntwo\tthree\x7f", false,
         "one\\x0D\\x0Atwo\\x09three\\x7F"},
        {"a byte that is no UTF-8, an overlong slash, a surrogate, a cut sequence",
         "caf\xe9 \xc3\xa9 \xc0\xaf \xed\xa0\x80 \xe2\x82", false,
         "caf\\xE9 \xc3\xa9 \\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x82"},
        {"C1 control sequence introducer",
         "\xc2\x9b"
         "2J",
         true, "\\u009B2J"},
        {"a direction mark that hides the extension", "report\xe2\x80\xaetxt.exe", true,
         "report\\u202Etxt.exe"},
        {"a line separator",
         "a\xe2\x80\xa8"
         "b",
         true, "a\\u2028b"},
        {"plain text in several scripts",
         "Kasse \xc3\xbc \xe6\x94\xaf\xe4\xbb\x98 \xf0\x9f\x92\xb3", true,
         "Kasse \xc3\xbc \xe6\x94\xaf\xe4\xbb\x98 \xf0\x9f\x92\xb3"},
    };
    const std::string tool = testing_support::BuiltProgram("tools/sysroot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link is built from scratch with only a name and a relative path, so the tool's
        // target line shows "app.exe" and its other lines stay empty.
        ShellLinkData data;
        data.flags = platform::kHasName | platform::kHasRelativePath |
                     (c.unicode ? platform::kIsUnicode : 0u);
        // In the third case a valid "\xc3\xa9" passes through unchanged, while the lone byte \xE9
        // and the invalid sequences come out as \x escapes.
        data.strings[platform::kLinkName] = platform::EncodeLinkString(c.description, c.unicode);
        data.strings[platform::kLinkRelativePath] =
            platform::EncodeLinkString("app.exe", c.unicode);
        const std::vector<std::uint8_t> bytes = platform::SerializeShellLink(data);
        // The default out mode truncates, so each case replaces the previous case's file.
        std::ofstream(Host("C:\\Links\\shown.lnk"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const auto shown = testing_support::RunProgram(
            tool, {"--root", root.Root(), "lnk", "show", "C:\\Links\\shown.lnk"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // Only the description line differs between cases.
        EXPECT_EQ(shown.out,
                  "Target:           app.exe\n"
                  "Arguments:        \n"
                  "Working folder:   \n"
                  "Description:      " +
                      c.shown +
                      "\n"
                      "Icon:             \n");
    }
}

}  // namespace
