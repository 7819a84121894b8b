// A test's own corner of the machine, for the tests that run on both systems: a scratch folder,
// a registry key under HKLM\SOFTWARE and a prefix for names of shared objects, none of which
// another test meets, all removed afterwards. On Linux the corner lies in a system root of the
// test's own; under Windows the tests share one machine (the Wine prefix) and run in parallel, so
// a test never writes to a fixed path or key: it writes below what this gives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/read_file.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>

#include "tests/support/temp_sysroot.h"
#endif

namespace testing_support {

class Scratch {
public:
    Scratch() : id_(UniqueId()) {
#ifdef _WIN32
        dir_ = (std::filesystem::temp_directory_path() / ("marnock-test-" + id_)).string();
        std::filesystem::create_directories(dir_);
#else
        sysroot_ = std::make_unique<TempSysroot>();
        dir_ = sysroot_->Dir() + "/scratch";
        std::filesystem::create_directories(dir_);
#endif
        key_ = std::string(kTestsKey) + "\\" + id_;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        platform::RegKey tests;
        if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kTestsKey, tests) == 0) {
            tests.DeleteTree(id_);
        }
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(dir_, ec);
    }

    // A folder of the test's own, as a path of the system the test runs on.
    const std::string& Dir() const {
        return dir_;
    }
    // The test's own key below HKEY_LOCAL_MACHINE (it is made by whoever first creates it).
    const std::string& Key() const {
        return key_;
    }
    // A name no other test uses, for named objects the whole machine shares.
    std::string Name(const std::string& what) const {
        return "MarnockTest-" + id_ + "-" + what;
    }
    const std::string& Id() const {
        return id_;
    }
#ifndef _WIN32
    // The system root the test runs on, for what a helper process of the test must share.
    const TempSysroot& Sysroot() const {
        return *sysroot_;
    }
#endif

private:
    static constexpr const char* kTestsKey = "SOFTWARE\\MarnockTests";

    static std::string UniqueId() {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        return std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(random() % 1000000u);
    }

    std::string id_;
    std::string dir_;
    std::string key_;
#ifndef _WIN32
    std::unique_ptr<TempSysroot> sysroot_;
#endif
};

}  // namespace testing_support
