// A system root of its own for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/base/sysroot.h"
#include "platform/registry/registry.h"
#include "tests/support/read_file.h"

namespace testing_support {

class TempSysroot {
public:
    TempSysroot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "marnock-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir_ = pattern;
        root_ = dir_ + "/sysroot";
        platform::UseSysroot(root_);
        platform::EnsureSysroot();
    }

    // Makes the maker's server of this root a closed port on this machine, so that whatever
    // the installer sends fails at once and never leaves the machine. Tests that run the
    // engine call this unless they start a server of their own.
    void UseClosedServer() const {
        platform::RegKey settings;
        platform::RegKey::Create(platform::RootKey::kLocalMachine, "SOFTWARE\\Brenmoor\\Setup",
                                 settings);
        settings.SetString("Domain", "localhost:1");
    }
    TempSysroot(const TempSysroot&) = delete;
    TempSysroot& operator=(const TempSysroot&) = delete;
    ~TempSysroot() {
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(dir_, ec);
    }

    // The root itself, and a scratch folder beside it.
    const std::string& Root() const { return root_; }
    const std::string& Dir() const { return dir_; }
    std::string DriveC() const { return root_ + "/drive_c"; }

private:
    std::string dir_;
    std::string root_;
};

}  // namespace testing_support
