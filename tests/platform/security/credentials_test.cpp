// The user-name parser, wide text for the credential interfaces, secret buffers and the console
// prompt without a terminal.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/security/console_owner_window.h"
#include "platform/security/credentials.h"
#include "platform/security/secure_buffer.h"
#include "platform/security/wide_text.h"
#include "tests/support/wine.h"

namespace {

using platform::kErrorCancelled;
using platform::kErrorInsufficientBuffer;
using platform::kErrorInvalidAccountName;

TEST(CredUIParseUserName, SplitsDownLevelAndPrincipalNames) {
    struct Case {
        const wchar_t* name;
        std::size_t userChars;
        std::uint32_t result;
        const wchar_t* user;
        const wchar_t* domain;
    };
    const Case cases[] = {
        {L"SHOP\\bob", 513, 0, L"bob", L"SHOP"},
        {L"bob@shop.example", 513, 0, L"bob", L"shop.example"},
        {L"first@last@shop", 513, 0, L"first@last", L"shop"},
        {L"SHOP\\bob@x", 513, 0, L"bob@x", L"SHOP"},
        {L"bob", 513, kErrorInvalidAccountName, L"", L""},
        {L"\\bob", 513, kErrorInvalidAccountName, L"", L""},
        {L"SHOP\\", 513, kErrorInvalidAccountName, L"", L""},
        {L"a\\b\\c", 513, kErrorInvalidAccountName, L"", L""},
        {L"@shop", 513, kErrorInvalidAccountName, L"", L""},
        {L"SHOP\\robert", 6, kErrorInsufficientBuffer, L"", L""},
        {L"SHOP\\rober", 6, 0, L"rober", L"SHOP"},
    };
    for (const Case& c : cases) {
        // Wine's CredUIParseUserNameW takes any name and hands back the parts it finds; Windows
        // takes only the down-level and principal forms (and certificates).
        if (testing_support::UnderWine() && c.result == kErrorInvalidAccountName) {
            continue;
        }
        wchar_t user[513] = {};
        wchar_t domain[337] = {};
        EXPECT_EQ(platform::CredUIParseUserName(c.name, user, c.userChars, domain, 337), c.result)
            << c.name;
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(domain, c.domain);
    }
}

TEST(SecureBuffer, IsZeroFilledWhenMadeAndWhenCleared) {
    platform::SecureWideBuffer buffer(256);
    for (std::size_t i = 0; i < buffer.Chars(); ++i) {
        ASSERT_EQ(buffer.Data()[i], L'\0');
    }
    std::wcscpy(buffer.Data(), L"secret");
    EXPECT_EQ(buffer.View(), L"secret");
    buffer.Clear();
    for (std::size_t i = 0; i < buffer.Chars(); ++i) {
        ASSERT_EQ(buffer.Data()[i], L'\0');
    }
}

TEST(WideText, CarriesEveryCharacterBothWays) {
    // A character of each UTF-8 length, the last beyond the first plane (two UTF-16 units on
    // Windows).
    const std::string text = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91";
    wchar_t wide[8] = {};
    ASSERT_TRUE(platform::CopyUtf8ToWide(text, wide, 8));
    EXPECT_EQ(platform::ToUtf8(wide), text);
    platform::SecureBytes secret;
    platform::AppendUtf8(wide, secret);
    EXPECT_EQ(secret.View(), text);
    // What does not fit leaves an empty buffer, never a cut character.
    const std::size_t needed = std::wcslen(wide) + 1;
    EXPECT_FALSE(platform::CopyUtf8ToWide(text, wide, needed - 1));
    EXPECT_EQ(wide[0], L'\0');
    // Bytes that are no UTF-8 become the replacement character.
    ASSERT_TRUE(platform::CopyUtf8ToWide("x\xff\xc3", wide, 8));
    EXPECT_EQ(platform::ToUtf8(wide), "x\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(ConsolePrompt, WithoutATerminalItIsCancelled) {
#ifdef _WIN32
    const char* terminals[] = {"C:\\no\\such\\console", "NUL"};
#else
    const char* terminals[] = {"/nonexistent/tty", "/dev/null"};
#endif
    for (const char* terminal : terminals) {
        platform::ConsoleOwnerWindow owner(stderr, terminal);
        wchar_t user[513] = {};
        wchar_t password[256] = {};
        EXPECT_EQ(platform::CredUIPromptForCredentials(&owner, {"m", "c"}, L"t", 0, user, 513,
                                                       password, 256, 0),
                  kErrorCancelled);
    }
}

}  // namespace
