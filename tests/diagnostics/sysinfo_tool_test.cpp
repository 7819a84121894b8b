// marnock-sysinfo, the real report tool: its categories from a copied device tree and the
// system root, what it says about what it cannot read, and its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/serial/com_ports.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kTool = BuiltProgram("tools/sysinfo/marnock-sysinfo");

// The part of the report from a section's heading to the next one.
std::string SectionOf(const std::string& report, const std::string& title) {
    const auto start = report.find("[" + title + "]");
    if (start == std::string::npos) {
        return {};
    }
    const auto end = report.find("\r\n[", start + 1);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The line of a section's table that starts with the text; empty when there is none.
std::string LineOf(const std::string& section, const std::string& start) {
    const auto at = section.find("\r\n" + start);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = section.find("\r\n", at + 2);
    return section.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

class SysinfoToolTest : public ::testing::Test {
protected:
    SysinfoToolTest() {
        // A USB-to-serial adapter bound to its driver, as the kernel shows one, and a device
        // that no driver took.
        const std::string usb = sysfs + "/bus/usb/devices";
        Put(usb + "/1-1/idVendor", "0403");
        Put(usb + "/1-1/idProduct", "6001");
        Put(usb + "/1-1/manufacturer", "FTDI");
        Put(usb + "/1-1/product", "FT232R USB UART");
        Put(usb + "/1-1/serial", "A50285BI");
        Put(usb + "/1-1/bDeviceClass", "00");
        fs::create_directories(usb + "/1-1/1-1:1.0/ttyUSB0");
        fs::create_directory_symlink("../../../../bus/usb/drivers/ftdi_sio",
                                     usb + "/1-1/1-1:1.0/driver");
        Put(usb + "/1-2/idVendor", "1234");
        Put(usb + "/1-2/idProduct", "5678");
        Put(usb + "/1-2/product", "Unknown Gadget");
        fs::create_directories(usb + "/1-2/1-2:1.0");
        const std::string tty = sysfs + "/class/tty";
        fs::create_directories(tty + "/ttyUSB0/device");
        fs::create_directory_symlink("../../../../bus/usb-serial/drivers/ftdi_sio",
                                     tty + "/ttyUSB0/device/driver");
        fs::create_directories(tty + "/tty0");
    }
    static void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text << "\n";
    }
    ProgramResult Run(const std::vector<std::string>& args) {
        return RunProgram(kTool, args, {"MARNOCK_SYSROOT=" + root.Root()});
    }

    TempSysroot root;
    std::string sysfs = root.Dir() + "/sys";
};

TEST_F(SysinfoToolTest, AdapterShowsWithItsDriverAndProblemsAreNamed) {
    ASSERT_TRUE(platform::MapComPort(1, root.Dir() + "/no-such-device"));
    ASSERT_TRUE(platform::MapComPort(2, "/dev/null"));
    // The path comes without quotes, blanks and all, as the installer hands it over.
    const std::string report = root.Dir() + "/my report.txt";
    const auto run = Run({"/report", root.Dir() + "/my", "report.txt", "/categories",
                          "ComponentsPorts+ComponentsUSB++ComponentsProblemDevices+NoSuchThing",
                          "--sysfs", sysfs});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(report);

    const std::string usb = SectionOf(text, "USB");
    for (const char* shown : {"1-1", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio",
                              "ttyUSB0", "1234:5678", "Unknown Gadget", "(none)"}) {
        EXPECT_NE(usb.find(shown), std::string::npos) << shown << "\n" << usb;
    }
    const std::string ports = SectionOf(text, "Ports");
    const std::string adapter = LineOf(ports, "ttyUSB0 ");
    EXPECT_NE(adapter.find("/dev/ttyUSB0"), std::string::npos) << ports;
    EXPECT_NE(adapter.find("ftdi_sio"), std::string::npos) << ports;
    EXPECT_EQ(ports.find("tty0"), std::string::npos) << ports;
    EXPECT_NE(LineOf(ports, "COM1 ").find("system root port, device missing"), std::string::npos)
        << ports;
    const std::string com2 = LineOf(ports, "COM2 ");
    EXPECT_NE(com2.find("/dev/null"), std::string::npos) << ports;
    EXPECT_EQ(com2.find("missing"), std::string::npos) << ports;

    const std::string problems = SectionOf(text, "Problem Devices");
    EXPECT_NE(
        LineOf(problems, "1-2:1.0 1234:5678 Unknown Gadget").find("USB interface without a driver"),
        std::string::npos)
        << problems;
    EXPECT_NE(LineOf(problems, "COM1 ").find("no-such-device is missing"), std::string::npos)
        << problems;
    EXPECT_EQ(problems.find("COM2"), std::string::npos);
    EXPECT_EQ(problems.find("1-1:1.0"), std::string::npos);
    EXPECT_NE(SectionOf(text, "NoSuchThing").find("not known to the report tool"),
              std::string::npos);
    EXPECT_EQ(SectionOf(text, "System Summary"), "");
}

TEST_F(SysinfoToolTest, CategoriesThatCannotBeReadSayWhyAndTheReportStillComes) {
    const std::string report = root.Dir() + "/report.txt";
    const auto run =
        Run({"/report", report, "/categories", "all", "--sysfs", root.Dir() + "/missing"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(report);
    EXPECT_NE(SectionOf(text, "USB").find("Cannot read " + root.Dir() + "/missing/bus/usb/devices"),
              std::string::npos)
        << text;
    EXPECT_NE(SectionOf(text, "Problem Devices").find("cannot be read"), std::string::npos);
    EXPECT_NE(SectionOf(text, "Ports").find("Cannot read"), std::string::npos);
    // Every category of "all" is there, each once.
    for (const char* title :
         {"System Summary", "Storage", "I/O", "Memory", "Environment Variables", "Services",
          "Startup Programs", "Running Tasks", "Internet Settings", "Printing"}) {
        EXPECT_FALSE(SectionOf(text, title).empty()) << title;
    }
    EXPECT_NE(SectionOf(text, "Running Tasks").find("marnock-sysinfo"), std::string::npos);
}

TEST_F(SysinfoToolTest, SecretsInTheEnvironmentStayOnThisMachine) {
    const std::string report = root.Dir() + "/report.txt";
    const auto run =
        RunProgram(kTool, {"/report", report, "/categories", "SWEnvEnvVars+internetexplorer"},
                   {"MARNOCK_SYSROOT=" + root.Root(), "SHOP_API_TOKEN=tok-123456",
                    "https_proxy=http://till:pa55word@proxy.shop:3128"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(report);
    EXPECT_EQ(text.find("tok-123456"), std::string::npos);
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
    EXPECT_NE(text.find("http://***@proxy.shop:3128"), std::string::npos) << text;
    EXPECT_NE(SectionOf(text, "Environment Variables").find("SHOP_API_TOKEN"), std::string::npos);
}

TEST_F(SysinfoToolTest, BadUsageAndUnwritableReportsFail) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"/categories", "all"}, 2},
        {{"/report"}, 2},
        {{"/bogus"}, 2},
        {{"/report", root.Dir() + "/no/such/folder/r.txt", "/categories", "all"}, 1},
        {{"--help"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args).exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
    }
}

}  // namespace
