// The thread's last error and the texts of error codes.
#include <gtest/gtest.h>
#include <cctype>
#include <thread>

#include "platform/base/last_error.h"

namespace {

TEST(LastError, IsKeptPerThread) {
    platform::SetLastError(platform::kErrorAccessDenied);
    std::thread([] {
        EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);
        platform::SetLastError(platform::kErrorFileNotFound);
    }).join();
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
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
