// Deployment settings: built-in defaults and the registry values that replace them.
#include <gtest/gtest.h>

#include "net/deployment_settings.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::TempSysroot;

TEST(DeploymentSettings, BuiltInDefaultsWithoutTheKey) {
    TempSysroot root;
    const DeploymentSettings settings = LoadDeploymentSettings();
    EXPECT_EQ(settings.domain, "brenmoor.example");
    EXPECT_EQ(settings.webSite, "http://www.brenmoor.example/");
    EXPECT_FALSE(settings.helpdeskNumbers.empty());
    EXPECT_EQ(settings.caFile, "");
    EXPECT_TRUE(settings.verifyServer);
}

TEST(DeploymentSettings, RegistryValuesReplaceTheDefaults) {
    const struct {
        const char* name;
        void (*write)(platform::RegKey& key);
        DeploymentSettings expected;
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
             key.SetString("DOMAIN", "a.test");
             key.SetDword("verifyserver", 1);
         },
         {"a.test", "http://www.brenmoor.example/", "", "", true}},
        {"empty texts keep their defaults",
         [](platform::RegKey& key) {
             key.SetString("Domain", "");
             key.SetString("WebSite", "");
         },
         {"brenmoor.example", "http://www.brenmoor.example/", "", "", true}},
        {"only a DWORD 0 turns checking off",
         [](platform::RegKey& key) { key.SetString("VerifyServer", "0"); },
         {"brenmoor.example", "http://www.brenmoor.example/", "", "", true}},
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
        EXPECT_EQ(settings.domain, c.expected.domain);
        EXPECT_EQ(settings.webSite, c.expected.webSite);
        if (!c.expected.helpdeskNumbers.empty()) {
            EXPECT_EQ(settings.helpdeskNumbers, c.expected.helpdeskNumbers);
        }
        EXPECT_EQ(settings.caFile, c.expected.caFile);
        EXPECT_EQ(settings.verifyServer, c.expected.verifyServer);
    }
}

}  // namespace
