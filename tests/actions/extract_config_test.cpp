// Generating the payment software's configuration files and the reload flag.
#include <gtest/gtest.h>
#include <filesystem>

#include "actions/csd_extract_config.h"
#include "tests/actions/action_fixture.h"

namespace {

using testing_support::ActionTest;

constexpr const char* kProduct =
    "<ConfigFile version=\"2\">\r\n"
    "<Config app=\"setup\"><Install></Install></Config>\r\n"
    "<Config app=\"POS\" slot=\"1\">\r\n  <Host>10.0.0.5</Host>\r\n</Config>\r\n"
    "<Config app=\"Terminal\"><Port>COM3</Port></Config>\r\n"
    "<FileSections>\r\n"
    "  <Section><App> pos </App><File>%InstallDir%\\pos.xml</File></Section>\r\n"
    "  <Section><App>terminal</App></Section>\r\n"
    "  <Section><App>Terminal</App><File>%InstallDir%\\terminal.xml</File></Section>\r\n"
    "  <Section>   </Section>\r\n"
    "</FileSections>\r\n"
    "</ConfigFile>";

class ExtractConfigTest : public ActionTest {
protected:
    ExtractConfigTest() {
        std::filesystem::create_directories(root.DriveC() + "/Eftpos");
        engine->SetVariable("InstallDir", "C:\\Eftpos");
        engine->SetVariable("ProductConfig", "C:\\Eftpos\\product.xml");
        Write("C:\\Eftpos\\product.xml", kProduct);
    }
};

TEST_F(ExtractConfigTest, GeneratesEachSectionsFileAndTheReloadFlag) {
    ASSERT_TRUE(Load("<Action type=\"ExtractConfig\"></Action>"));
    ASSERT_EQ(set.actions.size(), 2u);  // the flag first, then the files
    EXPECT_EQ(set.actions[0]->ProgressText(), "Setting flag to reload configuration...");
    EXPECT_EQ(set.actions[1]->ProgressText(), "Generating EFTPOS configuration files...");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Eftpos\\pos.xml"),
              "<xml app=\"POS\" slot=\"1\">\r\n  <Host>10.0.0.5</Host>\r\n</xml>");
    EXPECT_EQ(Read("C:\\Eftpos\\terminal.xml"),
              "<xml app=\"Terminal\"><Port>COM3</Port>\r\n</xml>");
    EXPECT_TRUE(Exists("C:\\Eftpos\\RESETSLOT.TXT"));
    EXPECT_TRUE(
        Logged("ExpandConfig: Section missing 'File' directive for application "
               "'terminal'. Section will be skipped."));
}

TEST_F(ExtractConfigTest, EmptySectionIsSkippedAndTheLaterOnesStillWritten) {
    Write("C:\\Eftpos\\product.xml",
          "<ConfigFile version=\"2\"><Config app=\"POS\"><Host>h</Host></Config>"
          "<FileSections><Section></Section><Section><App>POS</App>"
          "<File>%InstallDir%\\pos.xml</File></Section></FileSections></ConfigFile>");
    ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Eftpos\\pos.xml"), "<xml app=\"POS\"><Host>h</Host>\r\n</xml>");
}

TEST_F(ExtractConfigTest, ReplacedFilesComeBackOnRollbackAndTheirBackupsGoOnCommit) {
    Write("C:\\Eftpos\\pos.xml", "old pos settings");
    const auto before = Shot();
    ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Read("C:\\Eftpos\\pos.xml.backup"), "old pos settings");
    RollbackAll();
    EXPECT_TRUE(before == Shot()) << before.Difference(Shot());

    ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
    ASSERT_TRUE(Run());
    Commit();
    EXPECT_FALSE(Exists("C:\\Eftpos\\pos.xml.backup"));
    EXPECT_NE(Read("C:\\Eftpos\\pos.xml"), "old pos settings");
}

TEST_F(ExtractConfigTest, ProductConfigurationSizeLimits) {
    const std::string body = kProduct;
    const struct {
        std::string bytes;
        bool ok;
    } cases[] = {
        {body + std::string(65536 - body.size(), ' '), true},
        {body + std::string(65537 - body.size(), ' '), false},
        {"", false},
    };
    for (const auto& c : cases) {
        Write("C:\\Eftpos\\product.xml", c.bytes);
        ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
        EXPECT_EQ(Run(), c.ok) << c.bytes.size();
        if (!c.ok) {
            EXPECT_TRUE(Logged("ExtractConfig: Config file too large or empty (size is " +
                               std::to_string(c.bytes.size()) + " bytes)."));
        }
        Commit();
    }
}

TEST_F(ExtractConfigTest, FailuresEndTheRunAndRollBack) {
    const struct {
        const char* productConfig;
        std::string contents;
        const char* logged;
    } cases[] = {
        {"", kProduct, "ExtractConfig: Product configuration file is not set."},
        {"C:\\Eftpos\\missing.xml", kProduct,
         "ExtractConfig: Unable to open product configuration file. The file was not found."},
        {"C:\\Eftpos\\product.xml",
         "<ConfigFile><FileSections><Section><App>bank</App><File>C:\\Eftpos\\b.xml</File>"
         "</Section></FileSections></ConfigFile>",
         "ExtractConfig: Could not locate configuration for 'bank'."},
    };
    for (const auto& c : cases) {
        engine->SetVariable("ProductConfig", c.productConfig);
        Write("C:\\Eftpos\\product.xml", c.contents);
        const auto before = Shot();
        ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
        EXPECT_FALSE(Run()) << c.logged;
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        Commit();
        EXPECT_TRUE(before == Shot()) << c.logged << before.Difference(Shot());
    }
}

TEST_F(ExtractConfigTest, FileThatCannotBeCreatedShowsTheReason) {
    engine->SetVariable("InstallDir", "C:\\Missing");
    ASSERT_TRUE(Load("<Action type=\"extractconfig\"></Action>"));
    EXPECT_FALSE(Run());
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text,
              "Setup was unable to create the configuration file \"C:\\Missing\\pos.xml\".\n\n"
              "Reason: The path was not found.\n\nPlease check this error, and re-run setup.");
    // The flag could not be made either, and that is only logged.
    EXPECT_FALSE(Exists("C:\\Missing\\RESETSLOT.TXT"));
}

}  // namespace
