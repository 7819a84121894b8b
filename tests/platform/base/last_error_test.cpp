// The thread's last error and the texts of error codes.
#include <gtest/gtest.h>
#include <atomic>
#include <cctype>
#include <thread>

#include "platform/base/last_error.h"

namespace {

// Each thread sets its code and reads it back after the other thread set its own. The threads
// meet over atomics alone: on Windows any system call, a wait or a thread's start included, may
// change the calling thread's last error.
TEST(LastError, IsKeptPerThread) {
    std::atomic<int> step{0};
    std::uint32_t firstSaw = 0;
    std::uint32_t secondSaw = 0;
    std::uint32_t secondAtStart = 99;
    std::thread first([&] {
        platform::SetLastError(platform::kErrorAccessDenied);
        step = 1;
        while (step != 2) {
            std::this_thread::yield();
        }
        firstSaw = platform::GetLastError();
    });
    std::thread second([&] {
        secondAtStart = platform::GetLastError();
        while (step != 1) {
            std::this_thread::yield();
        }
        platform::SetLastError(platform::kErrorFileNotFound);
        step = 2;
        secondSaw = platform::GetLastError();
    });
    first.join();
    second.join();
    EXPECT_EQ(secondAtStart, platform::kErrorSuccess);
    EXPECT_EQ(firstSaw, platform::kErrorAccessDenied);
    EXPECT_EQ(secondSaw, platform::kErrorFileNotFound);
}

TEST(LastError, EveryCodeHasATextWithoutSurroundingBlanks) {
    for (std::uint32_t code : {0u, 2u, 3u, 5u, 32u, 183u, 259u, 1223u, 0x80070005u, 424242u}) {
        const std::string text = platform::SystemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back()))) << code;
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.front()))) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
    }
    EXPECT_EQ(platform::SystemErrorText(424242), "Unknown error 424242.");
    // A COM failure that carries a Windows error has that error's text.
    EXPECT_EQ(platform::SystemErrorText(0x80070005u), platform::SystemErrorText(5));
    EXPECT_NE(platform::SystemErrorText(2), platform::SystemErrorText(3));
    platform::SetLastError(platform::kErrorAccessDenied);
    EXPECT_EQ(platform::SystemErrorText(), platform::SystemErrorText(5));
}

}  // namespace
