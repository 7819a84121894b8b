// The registry of a system root: the values a Windows machine has, made on first use, and the
// Windows version the root reports from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/registry/computer.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_sysroot.h"

using platform::RegKey;
using platform::RootKey;

namespace {

class RegistryTest : public testing::Test {
protected:
    testing_support::TempSysroot root;
};

TEST_F(RegistryTest, FirstUseHoldsWindowsDefaults) {
    RegKey key;
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key),
              0u);
    std::uint32_t number = 0;
    EXPECT_EQ(key.QueryDword("CurrentMajorVersionNumber", number), 0u);
    EXPECT_EQ(number, 10u);
    std::string text;
    EXPECT_EQ(key.QueryString("CurrentBuildNumber", text), 0u);
    EXPECT_EQ(text, "19045");
    ASSERT_EQ(
        RegKey::Open(RootKey::kLocalMachine, "software\\microsoft\\windows\\currentversion", key),
        0u);
    EXPECT_EQ(key.QueryString("ProgramFilesDir", text), 0u);
    EXPECT_EQ(text, "C:\\Program Files");
    const struct {
        const char* extension;
        const char* type;
    } types[] = {{".txt", "text/plain"},
                 {".zip", "application/x-zip-compressed"},
                 {".xml", "text/xml"},
                 {".log", "text/plain"}};
    for (const auto& t : types) {
        ASSERT_EQ(RegKey::Open(RootKey::kClassesRoot, t.extension, key), 0u) << t.extension;
        EXPECT_EQ(key.QueryString("Content Type", text), 0u);
        EXPECT_EQ(text, t.type);
    }
    EXPECT_EQ(RegKey::Open(RootKey::kLocalMachine,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", key),
              0u);
}

TEST_F(RegistryTest, WindowsVersionComesFromTheRegistry) {
    platform::OsVersion version = platform::GetOsVersion();
    EXPECT_EQ(version.major, 10u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.build, 19045u);
    EXPECT_EQ(version.platformId, platform::kPlatformNt);
    RegKey key;
    ASSERT_EQ(RegKey::Open(RootKey::kLocalMachine,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key),
              0u);
    key.SetDword("CurrentMajorVersionNumber", 6);
    key.SetDword("CurrentMinorVersionNumber", 1);
    key.SetString("CurrentBuildNumber", "7601");
    version = platform::GetOsVersion();
    EXPECT_EQ(version.major, 6u);
    EXPECT_EQ(version.minor, 1u);
    EXPECT_EQ(version.build, 7601u);
}

// The system root's registry keeps values in the order they were first written and subkeys
// sorted by upper-case name, as a Windows hive stores them; Windows documents no order to rely on.
TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndLongNamesNeedRoom) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RootKey::kLocalMachine, "SOFTWARE\\Order", key), 0u);
    const std::string longName(264, 'N');
    for (const std::string& name :
         {std::string("Zeta"), std::string("alpha"), longName, std::string("Mid")}) {
        ASSERT_EQ(key.SetDword(name, 1), 0u);
    }
    key.SetDword("zeta", 2);  // rewriting keeps the place
    std::vector<std::string> names;
    std::string name;
    std::uint32_t index = 0;
    for (; key.EnumValue(index, name) == 0; ++index) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", longName, "Mid"}));
    EXPECT_EQ(key.EnumValue(index, name), platform::kErrorNoMoreItems);
    // A buffer of 264 characters holds names of up to 263.
    name = "untouched";
    EXPECT_EQ(key.EnumValue(2, name, 264), platform::kErrorMoreData);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(key.EnumValue(1, name, 264), 0u);
    EXPECT_EQ(key.SetDword(std::string(263, 'n'), 1), 0u);
    EXPECT_EQ(key.EnumValue(4, name, 264), 0u);
    EXPECT_EQ(key.EnumValue(4, name, 263), platform::kErrorMoreData);

    for (const char* sub : {"beta", "Alpha", "_under", "Gamma"}) {
        RegKey child;
        key.CreateSubKey(sub, child);
    }
    names.clear();
    for (index = 0; key.EnumKey(index, name) == 0; ++index) {
        names.push_back(name);
    }
    // Sorted by upper-case name, as Windows keeps subkeys: '_' comes after the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma", "_under"}));
    EXPECT_EQ(key.EnumKey(index, name), platform::kErrorNoMoreItems);
}

}  // namespace
