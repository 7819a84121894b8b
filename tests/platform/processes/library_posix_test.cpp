// Libraries loaded by Windows path: entry points, the Windows error of each kind of failure,
// and the host's system root handed to the library.
#include <gtest/gtest.h>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/processes/library.h"
#include "platform/registry/registry.h"
#include "tests/service_manager/demo_programs.h"
#include "tests/support/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::ReadFile;

using EntryPoint = std::int32_t (*)();

class LibraryTest : public testing::Test {
protected:
    // Root is declared before demo, so it is constructed first and PlaceIn can copy the demo
    // programs into it.
    LibraryTest() : demo(testing_support::DemoPrograms::PlaceIn(root)) {}

    testing_support::TempSysroot root;
    testing_support::DemoPrograms demo;
};

TEST_F(LibraryTest, EachKindOfFailureHasItsWindowsError) {
    const std::string folder = root.DriveC() + "/Program Files/Brenmoor/";
    fs::create_directories(folder);
    std::ofstream(folder + "text.dll") << "MZ but not an image this system can load";
    // The literal is split in two because 'E' is a hex digit and "\x7fEL" would read as a single
    // escape. The result is a three-byte file that starts like an ELF header.
    std::ofstream(folder + "tiny.dll") << "\x7f"
                                          "EL";
    const std::string library = ReadFile(BuiltProgram("demo/libdemo_com.so"));
    // The first 200 bytes of a real library give a valid-looking header with the rest of the image
    // missing.
    std::ofstream(folder + "cut.so", std::ios::binary) << library.substr(0, 200);
    const struct {
        std::string path;
        std::uint32_t error;
    } cases[] = {
        {"C:\\Program Files\\Brenmoor\\missing.dll", platform::kErrorModNotFound},
        {"C:\\Nowhere\\missing.dll", platform::kErrorModNotFound},
        {"not-anywhere.dll", platform::kErrorModNotFound},
        {"C:\\Program Files\\Brenmoor\\text.dll", platform::kErrorBadExeFormat},
        {"C:\\Program Files\\Brenmoor\\tiny.dll", platform::kErrorBadExeFormat},
        {"C:\\Program Files\\Brenmoor\\cut.so", platform::kErrorBadExeFormat},
        // A program is no library.
        {demo.driver, platform::kErrorBadExeFormat},
        {"C:\\Program Files\\Brenmoor", platform::kErrorAccessDenied},
    };
    // Each failing Load must set the listed error and leave the object unloaded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::Library loaded;
        EXPECT_FALSE(loaded.Load(c.path));
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_FALSE(loaded.IsLoaded());
    }
}

TEST_F(LibraryTest, EntryPointsAreFoundByNameAndRunOnTheHostsSystemRoot) {
    // The demo library's Windows path in upper case must still load, as must its host path from
    // BuiltProgram.
    std::string upper = demo.com;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& path : {demo.com, upper, BuiltProgram("demo/libdemo_com.so")}) {
        SCOPED_TRACE(path);
        platform::Library library;
        ASSERT_TRUE(library.Load(path));
        // A missing export returns null and sets proc-not-found.
        EXPECT_EQ(library.GetProcAddress("DllMain"), nullptr);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorProcNotFound);
        auto reg = reinterpret_cast<EntryPoint>(library.GetProcAddress("DllRegisterServer"));
        auto unreg = reinterpret_cast<EntryPoint>(library.GetProcAddress("DllUnregisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_NE(unreg, nullptr);

        // The library writes into the registry of the root this process works on.
        EXPECT_EQ(reg(), 0);
        platform::RegKey key;
        // Registration created the CLSID subkey under classes root; opening it returns 0.
        EXPECT_EQ(platform::RegKey::Open(platform::RootKey::kClassesRoot,
                                         "Marnock.DemoComponent\\CLSID", key),
                  0u);
        // Unregistering removes the whole Marnock.DemoComponent key, not just its subkey, so
        // opening it gives file-not-found.
        EXPECT_EQ(unreg(), 0);
        EXPECT_EQ(
            platform::RegKey::Open(platform::RootKey::kClassesRoot, "Marnock.DemoComponent", key),
            platform::kErrorFileNotFound);
        // After Free, lookups on the same object fail with invalid-handle instead of reaching the
        // unloaded library.
        library.Free();
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_EQ(library.GetProcAddress("DllRegisterServer"), nullptr);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    }
}

TEST(LastErrorText, ComFailureThatCarriesAWindowsErrorReadsAsThatError) {
    // A value of the form 0x8007xxxx reads as its low 16 bits: 0x0005 as 5 and 0x007F as 127.
    EXPECT_EQ(platform::SystemErrorText(0x80070005), platform::SystemErrorText(5));
    EXPECT_EQ(platform::SystemErrorText(0x8007007F), platform::SystemErrorText(127));
    // When the low bits give no known text, the message carries the whole value in decimal:
    // 0x8007ABCD is 2147986381.
    EXPECT_EQ(platform::SystemErrorText(0x8007ABCD), "Unknown error 2147986381.");
    EXPECT_EQ(platform::SystemErrorText(0x80004005), "Unknown error 2147500037.");
}

}  // namespace
