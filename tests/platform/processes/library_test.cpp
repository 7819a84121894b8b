// Libraries loaded by Windows path on either system: entry points by name, the file the library
// is loaded from, its search by bare name, and the Windows error of each kind of failure. The
// library is the tests' own, built beside this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/library.h"
#include "platform/processes/module_file.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

using EntryPoint = std::int32_t (*)();

std::string LibraryPath() {
    // Builds the Windows-form path of the test library in the running program's folder, joined
    // with a backslash.
    return platform::FolderOf(platform::GetModuleFileName()) + "\\" + MARNOCK_TEST_LIBRARY;
}

std::string Lower(std::string text) {
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(Library, EntryPointsAreFoundByNameAndTheLibraryKnowsItsFile) {
    // By its full path, and by its bare name from the program's folder.
    for (const std::string& path : {LibraryPath(), std::string(MARNOCK_TEST_LIBRARY)}) {
        SCOPED_TRACE(path);
        platform::Library library;
        ASSERT_TRUE(library.Load(path)) << platform::GetLastError();
        EXPECT_TRUE(library.IsLoaded());
        auto answer = reinterpret_cast<EntryPoint>(library.GetProcAddress("MarnockTestAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        // An address inside the library maps back to the file it was loaded from; case is folded
        // before comparing.
        EXPECT_EQ(Lower(platform::GetModuleFileNameOf(reinterpret_cast<const void*>(answer))),
                  Lower(LibraryPath()));

        EXPECT_EQ(library.GetProcAddress("DllMain_NotHere"), nullptr);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorProcNotFound);

        library.Free();
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_EQ(library.GetProcAddress("MarnockTestAnswer"), nullptr);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    }
}

// MarnockTestCount returns a counter that grows with each call. Values from two handles continuing
// one sequence show both refer to one loaded copy.
TEST(Library, TwoLoadsShareTheLibraryAndAMoveKeepsItLoaded) {
    platform::Library first;
    platform::Library second;
    ASSERT_TRUE(first.Load(LibraryPath()));
    ASSERT_TRUE(second.Load(LibraryPath()));
    auto count = reinterpret_cast<EntryPoint>(first.GetProcAddress("MarnockTestCount"));
    ASSERT_NE(count, nullptr);
    const std::int32_t before = count();
    EXPECT_EQ(reinterpret_cast<EntryPoint>(second.GetProcAddress("MarnockTestCount"))(),
              before + 1);
    // The move empties first, and moved keeps the reference. After second.Free the library must
    // still be loaded, so the call returns before + 2.
    platform::Library moved = std::move(first);
    EXPECT_FALSE(first.IsLoaded());
    second.Free();
    EXPECT_EQ(reinterpret_cast<EntryPoint>(moved.GetProcAddress("MarnockTestCount"))(), before + 2);
}

TEST(Library, EachKindOfFailureHasItsWindowsError) {
    testing_support::Scratch scratch;
    // ToWindowsPath gives the scratch folder in Windows form, the way the cases below pass their
    // paths to Load.
    const std::string folder = platform::ToWindowsPath(scratch.Dir());
    std::ofstream(fs::u8path(scratch.Dir() + "/text.dll")) << "no image this system can load";
    fs::create_directories(fs::u8path(scratch.Dir() + "/folder.dll"));
    const struct {
        std::string path;
        std::uint32_t error;
    } cases[] = {
        {folder + "\\missing.dll", platform::kErrorModNotFound},
        {folder + "\\nowhere\\missing.dll", platform::kErrorModNotFound},
        {"not-anywhere-" + scratch.Id() + ".dll", platform::kErrorModNotFound},
        {folder + "\\text.dll", platform::kErrorBadExeFormat},
        {folder + "\\folder.dll", platform::kErrorAccessDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::Library loaded;
        EXPECT_FALSE(loaded.Load(c.path));
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_FALSE(loaded.IsLoaded());
    }
}

}  // namespace
