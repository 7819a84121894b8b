// A system root of its own for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/sysroot.h"
#include "platform/registry/registry.h"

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

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char buffer[1 << 16];
    // Block reads: a character at a time takes seconds for the programs a product copies.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

}  // namespace testing_support
