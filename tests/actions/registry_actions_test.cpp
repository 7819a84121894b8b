// Registry values and the Add/Remove Programs entry: write, delete, roll back.
#include <gtest/gtest.h>

#include "actions/csd_add_remove_entry.h"
#include "platform/registry/registry.h"
#include "tests/actions/action_fixture.h"

namespace {

using testing_support::ActionTest;

// The Uninstall subkey where the entry actions keep their values: the fixture's ProductKey
// variable, "BrenmoorEftpos", follows the last backslash, so tests can open the entry directly.
constexpr const char* kProductKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenmoorEftpos";

// Builds one writeregentry element whose Name is the subkey and the value name joined by a
// backslash; the text after the last backslash becomes the value name, as the logged lines show.
// An empty type leaves out the Type element. Neither argument is escaped for XML.
std::string RegWrite(const std::string& name, const std::string& type, const std::string& value) {
    return "<Action type=\"writeregentry\"><Name>" + name + "</Name>" +
           (type.empty() ? "" : "<Type>" + type + "</Type>") + "<Value>" + value +
           "</Value></Action>";
}

// The variables the entry actions expand: ProductKey names the Uninstall subkey, and the others
// come back as DisplayName, DisplayVersion and InstallLocation in the entry test.
class RegistryActionTest : public ActionTest {
protected:
    RegistryActionTest() {
        engine->SetVariable("ProductKey", "BrenmoorEftpos");
        engine->SetVariable("ProductName", "Brenmoor EFTPOS");
        engine->SetVariable("ProductVersion", "4.2");
        engine->SetVariable("InstallDir", "C:\\Program Files\\Brenmoor");
    }

    // The value's type and bytes; type 0 and nothing when it is missing.
    std::pair<std::uint32_t, std::string> Value(const std::string& key, const std::string& name) {
        // A missing key gives {0, "<no key>"} and a missing value gives {0, ""}, so checking only
        // .first against 0 passes in either case.
        platform::RegKey opened;
        if (platform::RegKey::Open(platform::RootKey::kLocalMachine, key, opened) != 0) {
            return {0, "<no key>"};
        }
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        if (opened.QueryValue(name, &type, &data) != 0) {
            return {0, ""};
        }
        // The data is copied byte for byte, so a REG_SZ value keeps its terminating zero; that is
        // why expectations are built with Sz.
        return {type, std::string(data.begin(), data.end())};
    }
    bool KeyExists(const std::string& key) {
        platform::RegKey opened;
        return platform::RegKey::Open(platform::RootKey::kLocalMachine, key, opened) == 0;
    }
};

// A REG_SZ value's bytes: the text and its terminating zero.
std::string Sz(const std::string& text) {
    return text + '\0';
}

// The four bytes of the value in host memory order; on a little-endian host Dword(3) is 03 00 00
// 00.
std::string Dword(std::uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The cases show that the type name is matched without regard to case and that an unrecognised
// name such as REG_BINARY is stored as a DWORD, as is no type at all. Text that is not a number
// becomes 0, and "  -1" becomes 0xFFFFFFFF.
TEST_F(RegistryActionTest, WriteTakesTypeAndValueAsWritten) {
    const struct {
        const char* type;
        const char* value;
        std::uint32_t storedType;
        std::string stored;
    } cases[] = {
        {"", "3", platform::kRegDword, Dword(3)},
        {"reg_sz", "3", platform::kRegSz, Sz("3")},
        {"Reg_Sz", "COM3", platform::kRegSz, Sz("COM3")},
        {"REG_BINARY", "7", platform::kRegDword, Dword(7)},
        {"", "abc", platform::kRegDword, Dword(0)},
        {"", "  -1", platform::kRegDword, Dword(0xFFFFFFFFu)},
    };
    // Each case writes the same Port value, so every case after the first also overwrites a value
    // of possibly another type.
    for (const auto& c : cases) {
        ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Brenmoor\\Eftpos\\Port", c.type, c.value)));
        ASSERT_TRUE(Run());
        EXPECT_EQ(Value("SOFTWARE\\Brenmoor\\Eftpos", "Port"),
                  std::make_pair(c.storedType, c.stored))
            << c.type << " " << c.value;
        EXPECT_TRUE(Logged("Set registry entry: subkey='SOFTWARE\\Brenmoor\\Eftpos' name='Port'"));
    }
    // An empty string deletes the value.
    ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Brenmoor\\Eftpos\\Port", "REG_SZ", "")));
    // With REG_SZ and an empty Value, the action removes Port rather than storing an empty string.
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("SOFTWARE\\Brenmoor\\Eftpos", "Port").first, 0u);
}

// The key did not exist before the write. The rollback removes the value but leaves behind the key
// that the write created.
TEST_F(RegistryActionTest, RollbackOfANewKeyDeletesTheValueAndKeepsTheEmptyKey) {
    ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Brenmoor\\New\\Port", "", "5")));
    // This line is logged by Load, before Run.
    EXPECT_TRUE(
        Logged("Loading registry setting: subkey='SOFTWARE\\Brenmoor\\New' name='Port' value='5'"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("SOFTWARE\\Brenmoor\\New", "Port").second, Dword(5));
    RollbackAll();
    EXPECT_TRUE(KeyExists("SOFTWARE\\Brenmoor\\New"));
    EXPECT_EQ(Value("SOFTWARE\\Brenmoor\\New", "Port").first, 0u);
}

TEST_F(RegistryActionTest, RollbackPutsBackWhatStoodInAnExistingKey) {
    // A value that stood there comes back with its type and data; one that did not goes.
    platform::RegKey key;
    // Create and Open return 0 on success.
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, "SOFTWARE\\Old", key), 0u);
    key.SetString("Port", "COM3");
    key.Close();
    // The snapshot comparison also proves that Baud, which was absent before, is gone, and that
    // Port is back as a REG_SZ.
    const auto before = Shot();
    ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Old\\Port", "", "5") +
                     RegWrite("SOFTWARE\\Old\\Baud", "REG_SZ", "9600")));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("SOFTWARE\\Old", "Port").second, Dword(5));
    RollbackAll();
    EXPECT_EQ(Value("SOFTWARE\\Old", "Port").second, Sz("COM3"));
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

TEST_F(RegistryActionTest, DeletedValueComesBackOnRollback) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, "SOFTWARE\\Old", key), 0u);
    // A value stored under type number 3 with three raw bytes. The snapshot comparison shows that
    // the rollback restores both the type and the bytes.
    const std::uint8_t blob[] = {9, 8, 7};
    key.SetValue("Blob", 3, blob, sizeof blob);
    key.Close();
    const auto before = Shot();
    ASSERT_TRUE(Load("<Action type=\"deleteregentry\"><Name>SOFTWARE\\Old\\Blob</Name></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("SOFTWARE\\Old", "Blob").first, 0u);
    RollbackAll();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

// Deleting from a missing key creates that key empty. A write followed by a delete in the same
// list runs in order and leaves no value.
TEST_F(RegistryActionTest, DeleteInAMissingKeyCreatesItEmpty) {
    ASSERT_TRUE(Load("<Action type=\"deleteregentry\"><Name>SOFTWARE\\Gone\\Port</Name></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(KeyExists("SOFTWARE\\Gone"));
    ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Gone\\Port", "", "1") +
                     "<Action type=\"deleteregentry\"><Name>SOFTWARE\\Gone\\Port</Name></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("SOFTWARE\\Gone", "Port").first, 0u);
}

// With no backslash the subkey is empty, so the value lands directly in HKLM; Value("", ...) opens
// that root.
TEST_F(RegistryActionTest, NameWithoutBackslashIsAValueOfTheRootKey) {
    ASSERT_TRUE(Load(RegWrite("TopLevel", "REG_SZ", "x")));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Value("", "TopLevel").second, Sz("x"));
}

TEST_F(RegistryActionTest, AddRemoveEntryIsWrittenInFullAndRolledBack) {
    const auto before = Shot();
    ASSERT_TRUE(
        Load("<Action type=\"createaddremoveentry\"><UninstCmd>\"%InstallDir%\\Setup.exe\" "
             "/remove</UninstCmd><Icon>%InstallDir%\\app.ico</Icon></Action>"));
    // ProgressText is set by Load and can be read before Run.
    EXPECT_EQ(set.actions[0]->ProgressText(), "Setting Add/Remove Programs information...");
    ASSERT_TRUE(Run());
    // Publisher and URLInfoAbout take no variable. NoModify and NoRepair are 1 and NoRemove is 0.
    // UninstallString and DisplayIcon have %InstallDir% expanded.
    const struct {
        const char* name;
        std::uint32_t type;
        std::string data;
    } values[] = {
        {"Publisher", platform::kRegSz, Sz("Corvanta")},
        {"NoModify", platform::kRegDword, Dword(1)},
        {"NoRemove", platform::kRegDword, Dword(0)},
        {"NoRepair", platform::kRegDword, Dword(1)},
        {"DisplayName", platform::kRegSz, Sz("Brenmoor EFTPOS")},
        {"DisplayVersion", platform::kRegSz, Sz("4.2")},
        {"InstallLocation", platform::kRegSz, Sz("C:\\Program Files\\Brenmoor")},
        {"UninstallString", platform::kRegSz,
         Sz("\"C:\\Program Files\\Brenmoor\\Setup.exe\" /remove")},
        {"DisplayIcon", platform::kRegSz, Sz("C:\\Program Files\\Brenmoor\\app.ico")},
        // The deployment names no site of its own: the maker's server (domain localhost:1).
        {"URLInfoAbout", platform::kRegSz, Sz("http://sec.localhost:1/")},
    };
    for (const auto& v : values) {
        EXPECT_EQ(Value(kProductKey, v.name), std::make_pair(v.type, v.data)) << v.name;
    }
    RollbackAll();
    // Shot is taken a second time only to build the failure message.
    EXPECT_TRUE(before == Shot()) << before.Difference(Shot());
}

// 26 references times 40,000 characters is 1,040,000 characters, well past the logged bound of
// 65536. The entry action fails, Run returns false, and the earlier Port write is rolled back.
TEST_F(RegistryActionTest, TextThatExpandsPastTheBoundFailsTheEntryAndTheRunRollsBack) {
    // 26 references to 40,000 characters would make a text of over a megabyte.
    engine->SetVariable("big", std::string(40000, 'x'));
    std::string references;
    for (int i = 0; i < 26; ++i) {
        references += "%big%";
    }
    ASSERT_TRUE(Load(RegWrite("SOFTWARE\\Brenmoor\\Eftpos\\Port", "REG_SZ", "COM3") +
                     "<Action type=\"createaddremoveentry\"><UninstCmd>" + references +
                     "</UninstCmd></Action>"));
    EXPECT_FALSE(Run());
    // Nothing of the entry was written, not even the values that needed no expansion, and
    // the value written before it was taken back (its key, made empty, may stay).
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_EQ(Value("SOFTWARE\\Brenmoor\\Eftpos", "Port").first, 0u);
    EXPECT_TRUE(Logged("Variables cannot be expanded: the text starting \"%big%%big%%big%"));
    EXPECT_TRUE(Logged("would grow past 65536 characters"));
    EXPECT_TRUE(Logged("Starting rollback..."));
}

// The entry already holds two of its own values and one, Comments, that it does not write. After
// the run, Comments is still in place, and the rollback restores both overwritten values.
TEST_F(RegistryActionTest, ExistingEntryGetsItsOwnValuesBackOnRollback) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, kProductKey, key), 0u);
    key.SetString("DisplayIcon", "old.ico");
    key.SetString("UninstallString", "old.exe /remove");
    key.SetString("Comments", "not ours");
    key.Close();
    const auto before = Shot();
    ASSERT_TRUE(Load("<Action type=\"createaddremoveentry\"><UninstCmd>x</UninstCmd></Action>"));
    ASSERT_TRUE(Run());
    // With no Icon element the action removes the old DisplayIcon instead of leaving it in place.
    EXPECT_EQ(Value(kProductKey, "DisplayIcon").first, 0u);  // rewritten without an icon
    EXPECT_EQ(Value(kProductKey, "UninstallString").second, Sz("x"));
    RollbackAll();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
}

// Without UninstCmd, Load fails, logs the reason and records failure code 1 on the engine.
TEST_F(RegistryActionTest, CreateEntryNeedsAnUninstallCommand) {
    EXPECT_FALSE(Load("<Action type=\"createaddremoveentry\"><Icon>x</Icon></Action>"));
    EXPECT_TRUE(Logged("CreateAddRemoveEntry: UninstCmd empty/missing."));
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
}

// Deleting the entry copies every value first, including binary data and a value of type 0x1234,
// which no constant names. The rollback puts each one back with its exact type number.
TEST_F(RegistryActionTest, DeletedEntryComesBackWithEveryValueAndType) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, kProductKey, key), 0u);
    key.SetString("DisplayName", "Brenmoor EFTPOS");
    key.SetDword("NoModify", 1);
    const std::uint8_t blob[] = {0, 1, 2, 255};
    key.SetValue("Foreign", 3, blob, sizeof blob);
    key.SetValue("Odd", 0x1234, "raw", 3);
    key.Close();
    const auto before = Shot();
    ASSERT_TRUE(Load("<Action type=\"deleteaddremoveentry\"></Action>"));
    // This action is left out of a re-installation.
    EXPECT_FALSE(set.actions[0]->IncludeInReinstall());
    ASSERT_TRUE(Run());
    EXPECT_FALSE(KeyExists(kProductKey));
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << before.Difference(Shot());
}

// A 264-character value name makes the value enumeration fail with error 234, and the copy ends
// there. After the rollback "First" is back but "Last" is not.
TEST_F(RegistryActionTest, OverlongValueNameEndsTheCopyOfTheEntry) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine, kProductKey, key), 0u);
    key.SetString("First", "kept");
    key.SetString(std::string(264, 'N'), "too long to keep");
    key.SetString("Last", "after the long one");
    key.Close();
    ASSERT_TRUE(Load("<Action type=\"deleteaddremoveentry\"></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Logged("Failed to enumerate registry values: error='234'"));
    RollbackAll();
    EXPECT_EQ(Value(kProductKey, "First").second, Sz("kept"));
    EXPECT_EQ(Value(kProductKey, "Last").first, 0u);
}

// A missing entry is logged with error 2. The run still succeeds and no message box is shown.
TEST_F(RegistryActionTest, DeletingAMissingEntryOnlyLogs) {
    ASSERT_TRUE(Load("<Action type=\"deleteaddremoveentry\"></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Logged("Failed to open product key: key='BrenmoorEftpos' error='2'"));
    EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace

namespace {

// For an empty name, one containing "..\\", or one holding an unset reference, both entry actions
// leave the registry untouched. The run still succeeds, and each action shows its own message box.
TEST_F(RegistryActionTest, EntryActionsLeaveTheRegistryAloneWithoutAProductKeyName) {
    for (const char* key : {"", "..\\Other", "%Unset%"}) {
        engine->SetVariable("ProductKey", key);
        const auto before = Shot();
        // The boxes are cleared so that each iteration counts exactly its own two.
        ui.boxes.clear();
        ASSERT_TRUE(
            Load("<Action type=\"createaddremoveentry\"><UninstCmd>x</UninstCmd></Action>"
                 "<Action type=\"deleteaddremoveentry\"></Action>"));
        ASSERT_TRUE(Run()) << key;
        RollbackAll();
        EXPECT_TRUE(before == Shot()) << key << before.Difference(Shot());
        // The boxes come in list order: the create action's first, then the delete action's.
        ASSERT_EQ(ui.boxes.size(), 2u) << key;
        EXPECT_NE(ui.boxes[0].text.find("An error occurred while setting the Add/Remove Programs "
                                        "information."),
                  std::string::npos);
        EXPECT_NE(ui.boxes[1].text.find("could not be removed"), std::string::npos);
    }
}

}  // namespace
