// The registry: keys, typed values, enumeration, deletion, several processes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tests/support/scratch.h"
#include "tests/support/self_process.h"

using platform::RegKey;
using platform::RootKey;

namespace {

// Each writer helper sets this many values, so two helpers leave 2 × 200 = 400 names, the last of
// job "write:b" being "b199" with 199.
constexpr int kHelperValues = 200;

// The other processes of the tests below are this program started again with
// MARNOCK_REGISTRY_HELPER set to "JOB KEY": it does its part on the test's key before any test
// runs and ends. A fresh program, not a fork, because a database connection must not cross one.
int RunAsHelper(const char* request) {
    const std::string text = request;
    // Splits at the first space only, so "write:a KEY" gives job "write:a" and base "KEY" even if
    // the key has spaces; no space at all gives exit 1.
    const auto space = text.find(' ');
    if (space == std::string::npos) {
        return 1;
    }
    const std::string job = text.substr(0, space);
    const std::string base = text.substr(space + 1);
    int failures = 0;
    RegKey key;
    if (job == "delete") {
        // Each call that returns nonzero adds one to failures, and any failure turns into exit
        // code 1.
        failures += RegKey::Open(RootKey::kLocalMachine, base, key) != 0;
        failures += key.DeleteSubKey("Doomed") != 0;
    } else if (job.compare(0, 6, "write:") == 0) {
        failures += RegKey::Create(RootKey::kLocalMachine, base + "\\Busy", key) != 0;
        for (int i = 0; i < kHelperValues; ++i) {
            failures +=
                key.SetDword(job.substr(6) + std::to_string(i), static_cast<std::uint32_t>(i)) != 0;
            RegKey sub;
            failures += key.CreateSubKey("k" + std::to_string(i % 7), sub) != 0;
        }
    } else {
        // An unknown job counts as a failure.
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

[[maybe_unused]] const int helperRun =
    testing_support::RunHelperIfAsked("MARNOCK_REGISTRY_HELPER", RunAsHelper);

class RegistryTest : public testing::Test {
protected:
    // Starts this program as a helper on the test's key (and system root).
    std::unique_ptr<testing_support::SelfProcess> StartHelper(const std::string& job) const {
        // The variable carries "JOB KEY", the form RunAsHelper splits at the first space.
        testing_support::Environment environment = {
            {"MARNOCK_REGISTRY_HELPER", job + " " + scratch.Key()}};
#ifndef _WIN32
        // Off Windows the helper is also given this test's system root, so it works on the same
        // registry as the test.
        environment.emplace_back("MARNOCK_SYSROOT", scratch.Sysroot().Root());
#endif
        return std::make_unique<testing_support::SelfProcess>(environment);
    }

    // A key below the test's own.
    std::string Path(const std::string& below) const {
        // Path("Types") gives the test's key followed by "\Types".
        return scratch.Key() + "\\" + below;
    }

    // Bytes and Text copy byte for byte, so embedded zeros survive: Text of {'a', 0} is a string
    // of two characters.
    static std::vector<std::uint8_t> Bytes(std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    static std::string Text(const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    testing_support::Scratch scratch;
};

TEST_F(RegistryTest, CreateTellsNewFromOpenedAndNamesIgnoreCase) {
    RegKey key;
    bool created = false;
    // created reports true for a key made by this call and false for one that already existed.
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Brenmoor\\Setup"), key, &created), 0u);
    EXPECT_TRUE(created);
    ASSERT_EQ(key.SetString("Domain", "example.test"), 0u);
    RegKey again;
    ASSERT_EQ(
        RegKey::Create(RootKey::kLocalMachine,
                       platform::AsciiLower(scratch.Key()) + "\\BRENMOOR\\setup", again, &created),
        0u);
    EXPECT_FALSE(created);
    std::string text;
    EXPECT_EQ(again.QueryString("DOMAIN", text), 0u);
    EXPECT_EQ(text, "example.test");
    // A second write through another spelling replaces the value and keeps the first spelling.
    ASSERT_EQ(again.SetString("domain", "other.test"), 0u);
    std::string name;
    // The first handle sees the write made through the second, and the value keeps its first
    // spelling "Domain".
    ASSERT_EQ(key.EnumValue(0, name), 0u);
    EXPECT_EQ(name, "Domain");
    RegKey parent;
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine, scratch.Key(), parent), 0u);
    std::set<std::string> subkeys;
    for (std::uint32_t i = 0; parent.EnumKey(i, name) == 0; ++i) {
        subkeys.insert(name);
    }
    // The subkey keeps the spelling of its first creation, not "BRENMOOR".
    EXPECT_EQ(subkeys.count("Brenmoor"), 1u);
    EXPECT_EQ(RegKey::Open(RootKey::kLocalMachine, Path("Missing"), key),
              platform::kErrorFileNotFound);
    // The failed Open leaves the previously open key closed.
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(RegistryTest, EveryTypeRoundTrips) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Types"), key), 0u);
    const struct {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } cases[] = {
        {"Sz", platform::kRegSz, std::string("text\0", 5)},
        {"Expand", platform::kRegExpandSz, std::string("%WinDir%\\x\0", 11)},
        {"Binary", platform::kRegBinary, std::string("\0\1\2\xFF", 4)},
        {"Dword", platform::kRegDword, std::string("\x78\x56\x34\x12", 4)},
        {"Multi", platform::kRegMultiSz, std::string("one\0two\0\0", 9)},
        {"None", platform::kRegNone, std::string()},
        {"Odd", 0x1234, std::string("raw", 3)},
        {"", platform::kRegSz, std::string("default\0", 8)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(key.SetValue(c.name, c.type, c.bytes.data(), c.bytes.size()), 0u) << c.name;
    }
    for (const auto& c : cases) {
        std::uint32_t type = 99;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(key.QueryValue(c.name, &type, &data), 0u) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(Text(data), c.bytes) << c.name;
        type = 99;
        // With no data vector, QueryValue still reports the type.
        EXPECT_EQ(key.QueryValue(c.name, &type, nullptr), 0u) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    std::uint32_t number = 0;
    EXPECT_EQ(key.QueryDword("Dword", number), 0u);
    // The bytes 78 56 34 12 are read little-endian as 0x12345678.
    EXPECT_EQ(number, 0x12345678u);
    // Asking for a type other than the stored one fails with unsupported type rather than
    // converting.
    EXPECT_EQ(key.QueryDword("Sz", number), platform::kErrorUnsupportedType);
    std::string text;
    EXPECT_EQ(key.QueryString("Expand", text), 0u);
    // QueryString drops the terminating zero and leaves %WinDir% unexpanded.
    EXPECT_EQ(text, "%WinDir%\\x");
    EXPECT_EQ(key.QueryString("Binary", text), platform::kErrorUnsupportedType);
    EXPECT_EQ(key.QueryValue("Missing", nullptr, nullptr), platform::kErrorFileNotFound);
    // Value names match regardless of case, so "SZ" deletes "Sz" and a second delete finds
    // nothing.
    EXPECT_EQ(key.DeleteValue("SZ"), 0u);
    EXPECT_EQ(key.DeleteValue("Sz"), platform::kErrorFileNotFound);
    EXPECT_EQ(key.SetString("Text", "abc"), 0u);
    std::vector<std::uint8_t> data;
    key.QueryValue("Text", nullptr, &data);
    // SetString stores the terminating zero: "abc" becomes four bytes.
    EXPECT_EQ(data, Bytes(std::string_view("abc\0", 4)));
}

// Windows documents no order for values or subkeys ("any new value will have an arbitrary
// index"): each name comes once, whatever the order. Wine, for one, keeps both sorted by name.
TEST_F(RegistryTest, EnumerationGivesEveryNameOnceAndLongNamesNeedRoom) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Order"), key), 0u);
    const std::string longName(264, 'N');
    const std::string shorterName(263, 'n');
    for (const std::string& name :
         {std::string("Zeta"), std::string("alpha"), longName, std::string("Mid"), shorterName}) {
        ASSERT_EQ(key.SetDword(name, 1), 0u);
    }
    key.SetDword("zeta", 2);  // rewriting gives no second name
    std::multiset<std::string> names;
    std::string name;
    std::uint32_t index = 0;
    // 99 marks an index not found, since only five names exist.
    std::uint32_t longIndex = 99;
    std::uint32_t shorterIndex = 99;
    for (; key.EnumValue(index, name) == 0; ++index) {
        names.insert(name);
        // The indexes of the two long names are recorded, because the order of enumeration is not
        // fixed.
        longIndex = name == longName ? index : longIndex;
        shorterIndex = name == shorterName ? index : shorterIndex;
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"Zeta", "alpha", longName, "Mid", shorterName}));
    EXPECT_EQ(key.EnumValue(index, name), platform::kErrorNoMoreItems);
    // A buffer of 264 characters holds names of up to 263 and the terminating zero.
    name = "untouched";
    // A 264-character name needs 265 places with its zero, so a buffer of 264 fails and leaves
    // name unchanged. The 263-character name fits in 264 but not in 263.
    EXPECT_EQ(key.EnumValue(longIndex, name, 264), platform::kErrorMoreData);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(key.EnumValue(shorterIndex, name, 264), 0u);
    EXPECT_EQ(name, shorterName);
    EXPECT_EQ(key.EnumValue(shorterIndex, name, 263), platform::kErrorMoreData);

    for (const char* sub : {"beta", "Alpha", "_under", "Gamma"}) {
        RegKey child;
        // The return is not checked here; the enumeration below shows whether each subkey was
        // made.
        key.CreateSubKey(sub, child);
    }
    names.clear();
    for (index = 0; key.EnumKey(index, name) == 0; ++index) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"Alpha", "beta", "Gamma", "_under"}));
    EXPECT_EQ(key.EnumKey(index, name), platform::kErrorNoMoreItems);
}

TEST_F(RegistryTest, DeletingKeys) {
    RegKey parent;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Del\\Child\\Grandchild"), parent), 0u);
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine, Path("Del"), parent), 0u);
    // A key with a subkey cannot be deleted with DeleteSubKey, which does not recurse; a missing
    // name gives file not found.
    EXPECT_EQ(parent.DeleteSubKey("Child"), platform::kErrorAccessDenied);
    EXPECT_EQ(parent.DeleteSubKey("missing"), platform::kErrorFileNotFound);
    RegKey grandchild;
    // A subkey path may span several levels and ignores case.
    ASSERT_EQ(parent.OpenSubKey("child\\GRANDCHILD", grandchild), 0u);
    ASSERT_EQ(grandchild.SetString("v", "x"), 0u);
    // A nested path deletes the deepest key, after which Child is empty and can go.
    EXPECT_EQ(parent.DeleteSubKey("Child\\Grandchild"), 0u);
    EXPECT_EQ(parent.DeleteSubKey("Child"), 0u);
    // The open handle to the deleted key now fails cleanly.
    EXPECT_EQ(grandchild.SetString("v", "y"), platform::kErrorKeyDeleted);
    std::string text;
    EXPECT_EQ(grandchild.QueryString("v", text), platform::kErrorKeyDeleted);
    EXPECT_EQ(grandchild.DeleteValue("v"), platform::kErrorKeyDeleted);
    RegKey child;
    EXPECT_EQ(grandchild.CreateSubKey("again", child), platform::kErrorKeyDeleted);
    // A key of the same name made later is another key: the old handle does not reach it.
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Del\\Child\\Grandchild"), child), 0u);
    EXPECT_EQ(grandchild.QueryValue("v", nullptr, nullptr), platform::kErrorKeyDeleted);
    RegKey machine;
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine, "", machine), 0u);
    // An empty path opens the root itself, and the root refuses to delete itself.
    EXPECT_EQ(machine.DeleteSubKey(""), platform::kErrorAccessDenied);
    // A default-built RegKey is not open, so every call fails with invalid handle.
    EXPECT_EQ(RegKey().SetDword("x", 1), platform::kErrorInvalidHandle);
}

// A tree goes deepest first, its values with it; what is beside it stays.
TEST_F(RegistryTest, DeleteTreeTakesEveryKeyBelow) {
    RegKey key;
    for (const std::string& path :
         {Path("Tree\\A\\B\\C"), Path("Tree\\A\\D"), Path("Tree\\Beside")}) {
        ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, path, key), 0u);
        ASSERT_EQ(key.SetString("v", path), 0u);
    }
    RegKey tree;
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine, Path("Tree"), tree), 0u);
    // DeleteTree ignores case, so "a" removes A with B, C and D, while Beside stays; a second call
    // finds nothing.
    EXPECT_EQ(tree.DeleteTree("a"), 0u);
    EXPECT_EQ(RegKey::Open(RootKey::kLocalMachine, Path("Tree\\A"), key),
              platform::kErrorFileNotFound);
    EXPECT_EQ(RegKey::Open(RootKey::kLocalMachine, Path("Tree\\Beside"), key), 0u);
    EXPECT_EQ(tree.DeleteTree("A"), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClasses) {
    // A file type of the test's own, taken away again below: the machine's classes are shared.
    const std::string extension = ".marnock-" + scratch.Id();
    RegKey classes;
    bool created = false;
    ASSERT_EQ(RegKey::Create(RootKey::kClassesRoot, extension, classes, &created), 0u);
    EXPECT_TRUE(created);
    ASSERT_EQ(classes.SetString("Content Type", "text/abc"), 0u);
    RegKey machine;
    // Classes root is looked up through the machine's SOFTWARE\Classes under a lowered name. The
    // open and read are checked only after deletion, not with ASSERT, so a failed lookup still
    // lets the shared file type be removed.
    const std::uint32_t opened = RegKey::Open(
        RootKey::kLocalMachine, "SOFTWARE\\Classes\\" + platform::AsciiLower(extension), machine);
    std::string text;
    if (opened == 0) {
        machine.QueryString("content type", text);
    }
    RegKey root;
    ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, "", root), 0u);
    EXPECT_EQ(root.DeleteSubKey(extension), 0u);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(text, "text/abc");
    EXPECT_EQ(RegKey::Open(RootKey::kClassesRoot, extension, classes),
              platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, UpdateValueChangesInOneStep) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Update"), key), 0u);
    // The callback gets whether the value exists, its type and data to change, and a remove flag.
    // Appending 'x' twice gives "xx", so the second call starts from the first call's data.
    const auto append = [](bool, std::uint32_t& type, std::vector<std::uint8_t>& data, bool*) {
        type = platform::kRegBinary;
        data.push_back('x');
        return true;
    };
    ASSERT_EQ(key.UpdateValue("Log", append), 0u);
    ASSERT_EQ(key.UpdateValue("Log", append), 0u);
    std::vector<std::uint8_t> data;
    key.QueryValue("Log", nullptr, &data);
    EXPECT_EQ(Text(data), "xx");
    ASSERT_EQ(
        key.UpdateValue("Log",
                        [](bool exists, std::uint32_t&, std::vector<std::uint8_t>&, bool* remove) {
                            *remove = exists;
                            return true;
                        }),
        0u);
    EXPECT_EQ(key.QueryValue("Log", nullptr, nullptr), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Busy"), key), 0u);
    // Both helpers start before either is checked, so they write into the same key at once. 400
    // distinct names remain only if no write is lost.
    const auto first = StartHelper("write:a");
    const auto second = StartHelper("write:b");
    EXPECT_TRUE(first->Succeeded());
    EXPECT_TRUE(second->Succeeded());
    std::set<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; key.EnumValue(i, name) == 0; ++i) {
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 2u * kHelperValues);
    std::uint32_t value = 0;
    // "b199" is the last value the second helper writes.
    EXPECT_EQ(key.QueryDword("b199", value), 0u);
    EXPECT_EQ(value, 199u);
}

TEST_F(RegistryTest, KeyDeletedByAnotherProcessFailsCleanly) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, Path("Doomed"), key), 0u);
    ASSERT_EQ(key.SetString("v", "1"), 0u);
    // The helper deletes Doomed from another process while this handle stays open.
    ASSERT_TRUE(StartHelper("delete")->Succeeded());
    EXPECT_EQ(key.SetString("v", "2"), platform::kErrorKeyDeleted);
    std::string name;
    EXPECT_EQ(key.EnumValue(0, name), platform::kErrorKeyDeleted);
    EXPECT_EQ(key.EnumKey(0, name), platform::kErrorKeyDeleted);
    // Every later call through the handle reports key deleted, even one naming the key itself with
    // an empty path.
    EXPECT_EQ(key.DeleteSubKey(""), platform::kErrorKeyDeleted);
}

}  // namespace
