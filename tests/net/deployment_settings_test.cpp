// Deployment settings: built-in defaults and the registry values that replace them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/deployment_settings.h"
#include "platform/registry/registry.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::TempSysroot;

// With a fresh TempSysroot and no Setup key written, every field must come out as its built-in
// value and no problem may be recorded.
TEST(DeploymentSettings, BuiltInDefaultsWithoutTheKey) {
    TempSysroot root;
    const DeploymentSettings settings = LoadDeploymentSettings();
    EXPECT_EQ(settings.domain, "brenmoor.example");
    // No site of its own: the maker's server is the site.
    EXPECT_EQ(settings.webSite, "");
    EXPECT_EQ(MakerWebSite(settings, "sec"), "http://sec.brenmoor.example/");
    EXPECT_FALSE(settings.helpdeskNumbers.empty());
    EXPECT_EQ(settings.caFile, "");
    EXPECT_TRUE(settings.verifyServer);
    // The default limit in bytes: 512 × 1048576 = 536870912.
    EXPECT_EQ(settings.downloadLimit, 512u * 1024 * 1024);
    EXPECT_TRUE(settings.problems.empty());
}

// Each case writes some values under the Setup key and checks only the fields its expected
// settings name.
TEST(DeploymentSettings, RegistryValuesReplaceTheDefaults) {
    const struct {
        const char* name;
        void (*write)(platform::RegKey& key);
        DeploymentSettings expected;  // its webSite: the site MakerWebSite gives
    } cases[] = {
        {"every value set",
         [](platform::RegKey& key) {
             key.SetString("Domain", "localhost:4433");
             key.SetString("WebSite", "http://www.example.test/");
             key.SetString("HelpdeskNumbers", "\n0800 000 000");
             key.SetString("CAFile", "C:\\ProgramData\\ca.pem");
             key.SetDword("VerifyServer", 0);
         },
         {"localhost:4433", "http://www.example.test/", "\n0800 000 000", "C:\\ProgramData\\ca.pem",
          false}},
        {"names in another case, verification on",
         [](platform::RegKey& key) {
             // Value names are matched without regard to case, so "DOMAIN" and "verifyserver"
             // still replace the defaults.
             key.SetString("DOMAIN", "a.test");
             key.SetDword("verifyserver", 1);
         },
         {"a.test", "http://sec.a.test/", "", "", true}},
        {"empty texts keep their defaults",
         [](platform::RegKey& key) {
             // An empty text counts as not set, so the domain stays "brenmoor.example" and
             // MakerWebSite again falls back to the maker's site.
             key.SetString("Domain", "");
             key.SetString("WebSite", "");
         },
         {"brenmoor.example", "http://sec.brenmoor.example/", "", "", true}},
        {"a domain of blanks is no domain",
         [](platform::RegKey& key) { key.SetString("Domain", " \t"); },
         {"brenmoor.example", "http://sec.brenmoor.example/", "", "", true}},
        {"only a DWORD 0 turns checking off",
         [](platform::RegKey& key) { key.SetString("VerifyServer", "0"); },
         {"brenmoor.example", "http://sec.brenmoor.example/", "", "", true}},
    };
    // Each case gets its own TempSysroot, so values written by an earlier case cannot reach a
    // later load.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempSysroot root;
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Brenmoor\\Setup", key),
                  0u);
        // The values must be written after the key is created and before the load reads them.
        c.write(key);
        const DeploymentSettings settings = LoadDeploymentSettings();
        EXPECT_EQ(settings.domain, c.expected.domain);
        EXPECT_EQ(MakerWebSite(settings, "sec"), c.expected.webSite);
        // The built-in helpdesk numbers are not spelled out here, so they are compared only where
        // a case gives its own.
        if (!c.expected.helpdeskNumbers.empty()) {
            EXPECT_EQ(settings.helpdeskNumbers, c.expected.helpdeskNumbers);
        }
        EXPECT_EQ(settings.caFile, c.expected.caFile);
        EXPECT_EQ(settings.verifyServer, c.expected.verifyServer);
    }
}

// MaxDownloadMB is taken in MiB and stored in bytes; a setting that cannot work falls back to the
// default and adds one line to problems.
TEST(DeploymentSettings, DownloadLimitAndSettingsThatCannotWork) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const struct {
        const char* name;
        void (*write)(platform::RegKey& key);
        std::size_t limit;
        std::vector<std::string> problems;
    } cases[] = {
        {"a larger limit",
         [](platform::RegKey& key) { key.SetDword("MaxDownloadMB", 4096); },
         4096 * kMiB,
         {}},
        {"a smaller limit",
         [](platform::RegKey& key) { key.SetDword("maxdownloadmb", 1); },
         kMiB,
         {}},
        {"a limit of 0",
         [](platform::RegKey& key) { key.SetDword("MaxDownloadMB", 0); },
         512 * kMiB,
         {"Deployment setting MaxDownloadMB is 0, which no download fits in; the built-in limit "
          "of 512 MiB is used."}},
        {"an empty domain",
         [](platform::RegKey& key) { key.SetString("Domain", ""); },
         512 * kMiB,
         {"Deployment setting Domain is empty (\"\"); the built-in domain \"brenmoor.example\" "
          "is used."}},
        {"a domain of blanks",
         [](platform::RegKey& key) { key.SetString("Domain", "  "); },
         512 * kMiB,
         {"Deployment setting Domain is empty (\"  \"); the built-in domain \"brenmoor.example\" "
          "is used."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempSysroot root;
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Brenmoor\\Setup", key),
                  0u);
        c.write(key);
        const DeploymentSettings settings = LoadDeploymentSettings();
        EXPECT_EQ(settings.downloadLimit, c.limit);
        // The problems list is compared whole: a valid value adds nothing, and each bad setting
        // adds exactly one message that quotes the value as written, blanks included.
        EXPECT_EQ(settings.problems, c.problems);
    }
}

// CaFileProblem gives an empty string when the named file can serve as a CA file or when no file
// is named, else one sentence saying why not.
TEST(DeploymentSettings, CaFileProblemSaysWhyTheFileCannotServe) {
    TempSysroot root;
    const std::string dir = root.DriveC() + "/ProgramData";
    std::filesystem::create_directories(dir);
    const std::string ca = testing_support::MakeUnrelatedCa(root.Dir() + "/ca-state");
    std::filesystem::copy_file(ca, dir + "/ca.pem");
    // Binary bytes with no PEM text, so the file exists but holds no PEM certificate.
    std::ofstream(dir + "/der.cer", std::ios::binary) << std::string("\x30\x82\x01\x0a", 4);
    // An empty file is reported the same way as one that holds no PEM certificate.
    std::ofstream(dir + "/empty.pem");
    // A folder given a .pem name exists but is not a file, which gives a message of its own.
    std::filesystem::create_directories(dir + "/folder.pem");
    const std::string named = "Deployment setting CAFile \"";
    const struct {
        std::string caFile;
        std::string problem;
    } cases[] = {
        {"", ""},
        {"C:\\ProgramData\\ca.pem", ""},
        {"C:\\PROGRAMDATA\\CA.PEM", ""},  // found without regard to case, as Windows does
        {ca, ""},                         // a host path stands as it is
        {"C:\\ProgramData\\none.pem",
         named + "C:\\ProgramData\\none.pem\" names a file that does not exist (No such file or "
                 "directory)."},
        {"C:\\ProgramData\\folder.pem",
         named + "C:\\ProgramData\\folder.pem\" names something that is not a file."},
        {"C:\\ProgramData\\der.cer",
         named + "C:\\ProgramData\\der.cer\" names a file that holds no PEM certificate."},
        {"C:\\ProgramData\\empty.pem",
         named + "C:\\ProgramData\\empty.pem\" names a file that holds no PEM certificate."},
    };
    for (const auto& c : cases) {
        // The CAFile text is streamed with a failure so the failing case can be told apart.
        EXPECT_EQ(CaFileProblem(c.caFile), c.problem) << c.caFile;
    }
}

}  // namespace
