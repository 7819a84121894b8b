// The terminal-configuration action against the real web service and a simulated pinpad.
#include <gtest/gtest.h>
#include <filesystem>

#include "actions/csd_execute_config.h"
#include "tests/actions/action_fixture.h"
#include "tests/support/pinpad_sim.h"
#include "tests/support/setup_server.h"

namespace {

using namespace testing_support;

constexpr const char* kTerminalConfig =
    "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>"
    "<Action type=\"deletefolder\"><LocalPath>C:\\a</LocalPath></Action></Install><Remove>"
    "<Action type=\"deletefolder\"><LocalPath>C:\\b</LocalPath></Action>"
    "<Action type=\"deletefolder\"><LocalPath>C:\\c</LocalPath></Action></Remove></Config>"
    "</ConfigFile>";

class ExecuteConfigTest : public ActionTest {
protected:
    ExecuteConfigTest() : server(root.Dir()) {
        EXPECT_TRUE(server.Started());
        EXPECT_TRUE(server.WriteDeploymentSettings());
        std::filesystem::create_directories(root.DriveC() + "/Eftpos");
        engine->SetVariable("InstallDir", "C:\\Eftpos");
    }

    std::string Element(const std::string& extra = "") {
        return "<Action type=\"executeconfig\"><SourceUri>" +
               server.Url("/mkmi/eftpos/terminal.aspx?serial=%serialNo%&amp;key=%accessKey%") +
               "</SourceUri><DestPath>%InstallDir%\\terminal.xml</DestPath>" + extra + "</Action>";
    }

    SetupServer server;
};

TEST_F(ExecuteConfigTest, KnownSerialNumberDownloadsAndLoadsTheTerminalsLists) {
    server.PutTerminalConfig("12345678", kTerminalConfig, "4242");
    engine->SetVariable("serialNo", "12345678");
    engine->SetVariable("accessKey", "4242");
    ASSERT_TRUE(Load(Element()));
    // The download runs early; its companion copy puts the file in place later.
    ASSERT_EQ(set.earlyActions.size(), 1u);
    ASSERT_EQ(set.actions.size(), 1u);
    EXPECT_EQ(set.earlyActions[0]->ProgressText(),
              "Downloading the setup configuration for your EFTPOS pinpad...");
    ASSERT_TRUE(Run()) << engine->RecentLines().back();
    EXPECT_EQ(engine->Loader().InstallSet().actions.size(), 1u);
    EXPECT_EQ(engine->Loader().RemoveSet().actions.size(), 2u);
    EXPECT_EQ(Read("C:\\Eftpos\\terminal.xml"), kTerminalConfig);
    const std::string config = engine->Expand("%ProductConfig%");
    EXPECT_NE(config.find("MK_"), std::string::npos) << config;
    EXPECT_TRUE(ui.boxes.empty());
    // The download target goes with the action.
    const std::string target = Host(config);
    Commit();
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ExecuteConfigTest, SearchFindsThePinpadAndUsesItsSerialNumber) {
    PinpadSim pinpad(root, 3, "text", "87654321");
    ASSERT_TRUE(pinpad.Started());
    server.PutTerminalConfig("87654321", kTerminalConfig, "7777777777777777");
    ASSERT_TRUE(Load(Element()));
    ASSERT_TRUE(Run()) << engine->RecentLines().back();
    EXPECT_EQ(engine->Expand("%serialNo%"), "87654321");
    EXPECT_EQ(engine->Expand("%accessKey%"), "7777777777777777");
    EXPECT_TRUE(Logged("Pinpad successfully located. Serial number is 87654321."));
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.front().text,
              "Please ensure that your EFTPOS pinpad is plugged in and powered on.");
    EXPECT_EQ(engine->Loader().InstallSet().actions.size(), 1u);
}

TEST_F(ExecuteConfigTest, UnknownTerminalAsksToRetryThenGivesUpWithCodeSeven) {
    engine->SetVariable("serialNo", "00000001");
    ui.answer = false;
    ASSERT_TRUE(Load(Element()));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 7);
    const auto asked = std::find_if(ui.events.begin(), ui.events.end(), [](const std::string& e) {
        return e.rfind("retry:No configuration file was found for the EFTPOS pinpad.", 0) == 0;
    });
    ASSERT_NE(asked, ui.events.end());
    EXPECT_NE(asked->find("Terminal ID: 00000001\nAccess Code: %accessKey%"), std::string::npos)
        << *asked;
}

TEST_F(ExecuteConfigTest, TransportFailureShowsTheReasonWithCodeFive) {
    engine->SetVariable("serialNo", "1");
    ASSERT_TRUE(
        Load("<Action type=\"executeconfig\"><SourceUri>https://127.0.0.1:1/x"
             "</SourceUri><DestPath>C:\\Eftpos\\t.xml</DestPath></Action>"));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 5);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text,
              "The configuration for your EFTPOS pinpad could not be downloaded.\n\nReason: "
              "Unable to send the request. CURLE_COULDNT_CONNECT");
}

TEST_F(ExecuteConfigTest, WithoutASearchTheSerialNumberIsAskedFor) {
    server.PutTerminalConfig("555", kTerminalConfig, "7777777777777777");
    ui.serialNo = "555";
    ASSERT_TRUE(Load(Element("<SearchPinPad>0</SearchPinPad>")));
    ASSERT_TRUE(Run()) << engine->RecentLines().back();
    EXPECT_NE(std::find(ui.events.begin(), ui.events.end(), "serial prompt"), ui.events.end());
    EXPECT_EQ(engine->Expand("%serialNo%"), "555");

    // Cancelled: the step fails.
    ui.serialNo.reset();
    engine->SetVariable("serialNo", "%serialNo%");
    ASSERT_TRUE(Load(Element("<SearchPinPad>0</SearchPinPad>")));
    EXPECT_FALSE(Run());
}

TEST_F(ExecuteConfigTest, IgnorePinPadDownloadsWithWhateverSerialNumberThereIs) {
    ui.answer = false;  // do not retry the unknown terminal
    ASSERT_TRUE(Load(Element("<IgnorePinPad>1</IgnorePinPad>")));
    EXPECT_FALSE(Run());  // "%serialNo%" itself is no terminal the service knows
    EXPECT_TRUE(Logged("Downloading configuration file: url='"));
    EXPECT_EQ(std::find(ui.events.begin(), ui.events.end(), "serial prompt"), ui.events.end());
}

TEST_F(ExecuteConfigTest, MissingSourceUriFailsTheLoad) {
    EXPECT_FALSE(Load("<Action type=\"executeconfig\"><DestPath>C:\\x</DestPath></Action>"));
    EXPECT_TRUE(Logged("ExecuteConfig: SourceUri empty/missing."));
    EXPECT_EQ(engine->Completion().FailureCode(), 1);
}

}  // namespace
