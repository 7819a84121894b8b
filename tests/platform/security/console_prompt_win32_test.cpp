// The credential prompt on a Windows console: the console the program was started with (under
// Wine, that of the terminal the runner gives it), with keys written into its input buffer as a
// person would type them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/windows_win32.h"
#include "platform/security/console_owner_window.h"
#include "platform/security/credentials.h"

namespace {

class ConsolePromptWin32 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The console's own input buffer: the standard handles may be the runner's pipes.
        input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        hasConsole = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    }
    static void TearDownTestSuite() {
        if (input != INVALID_HANDLE_VALUE) {
            CloseHandle(input);
        }
    }
    void SetUp() override {
        ASSERT_TRUE(hasConsole) << "the program has no console (started without a terminal?)";
        FlushConsoleInputBuffer(Input());
    }

    static HANDLE Input() { return input; }

    // Each character as a key press and release, as the keyboard gives them.
    static void Type(std::wstring_view keys) {
        std::vector<INPUT_RECORD> records;
        for (const wchar_t key : keys) {
            for (const BOOL down : {TRUE, FALSE}) {
                INPUT_RECORD record{};
                record.EventType = KEY_EVENT;
                record.Event.KeyEvent.bKeyDown = down;
                record.Event.KeyEvent.wRepeatCount = 1;
                record.Event.KeyEvent.uChar.UnicodeChar = key;
                record.Event.KeyEvent.wVirtualKeyCode =
                    key == L'\r' ? VK_RETURN : key == 0x08 ? VK_BACK : key == 0x1B ? VK_ESCAPE : 0;
                if (key == 0x03) {
                    record.Event.KeyEvent.wVirtualKeyCode = 'C';
                    record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
                }
                records.push_back(record);
            }
        }
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(Input(), records.data(), static_cast<DWORD>(records.size()),
                                       &written))
            << GetLastError();
        ASSERT_EQ(written, records.size());
    }

    // Runs the prompt and types the keys once it reads them key by key: typed before, Ctrl+C
    // would be the console's signal, not a key.
    std::uint32_t Prompt(std::wstring_view keys, std::wstring& user, std::wstring& password) {
        platform::ConsoleOwnerWindow owner;
        wchar_t userBuffer[513] = {};
        wchar_t passwordBuffer[256] = {};
        std::uint32_t error = 0;
        std::thread prompt([&] {
            error = owner.PromptForCredentials({"Message", "Caption"}, L"@Sktjlzr@", 0,
                                               userBuffer, 513, passwordBuffer, 256,
                                               platform::kCredUiFlagsValidateUsername);
        });
        for (int i = 0; i < 1000; ++i) {
            DWORD mode = 0;
            if (GetConsoleMode(Input(), &mode) && (mode & ENABLE_PROCESSED_INPUT) == 0) {
                break;
            }
            Sleep(10);
        }
        Type(keys);
        prompt.join();
        user = userBuffer;
        password = passwordBuffer;
        return error;
    }

    static inline bool hasConsole = false;
    static inline HANDLE input = INVALID_HANDLE_VALUE;
};

TEST_F(ConsolePromptWin32, ReadsTheNameAndThePasswordKeyByKey) {
    std::wstring user;
    std::wstring password;
    EXPECT_EQ(Prompt(L"SHOP\\adx\bmin\rp\u00e4ss w\r", user, password), 0u);
    EXPECT_EQ(user, L"SHOP\\admin");
    EXPECT_EQ(password, L"p\u00e4ss w");
    // The input buffer's own mode is back as it was.
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(Input(), &mode));
    EXPECT_NE(mode & ENABLE_LINE_INPUT, 0u);
}

TEST_F(ConsolePromptWin32, CtrlCAndEscapeCancel) {
    for (const wchar_t* keys : {L"bob\x03", L"bob\rpw\x1b"}) {
        FlushConsoleInputBuffer(Input());
        std::wstring user;
        std::wstring password;
        EXPECT_EQ(Prompt(keys, user, password), platform::kErrorCancelled);
        EXPECT_EQ(password, L"");
    }
}

}  // namespace
