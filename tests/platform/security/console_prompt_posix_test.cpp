// The credential prompt on a terminal: a pseudo-terminal the test types into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/security/console_owner_window.h"
#include "platform/security/credentials.h"

namespace {

using platform::kErrorCancelled;
using platform::kErrorInvalidAccountName;

// A pseudo-terminal the prompt opens by name; the test types into its other end.
class TerminalPrompt : public ::testing::Test {
protected:
    // Opens the master side of a new pseudo-terminal and finds the slave's path. The prompt is
    // given only that path and opens the slave itself.
    void SetUp() override {
        // O_NOCTTY keeps the master from becoming this process's controlling terminal, and
        // O_CLOEXEC keeps it out of any child.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        // Both grantpt and unlockpt must succeed before the slave can be opened.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        char name[128] = {};
        // The reentrant call writes the path into the zeroed local buffer, which is then copied
        // into slaveName_.
        ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slaveName_ = name;
        // Held open so that the terminal keeps its modes between the prompt's opens.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    // The slave is closed before the master. If SetUp failed early, a descriptor still at -1 only
    // makes close return an error.
    void TearDown() override {
        close(slave_);
        close(master_);
    }

    // What one run hands back: the prompt's error code, the two buffers as the prompt left them,
    // and all terminal output with the CRs stripped.
    struct Result {
        std::uint32_t error;
        std::wstring user;
        std::wstring password;
        std::string shown;
    };

    // Runs the prompt while the keys are typed (each string when the next question shows).
    Result Prompt(const std::vector<std::string>& keys, const wchar_t* prefilled = L"",
                  std::uint32_t authError = 0) {
        // The owner writes to stderr and reads the slave by its name.
        platform::ConsoleOwnerWindow owner(stderr, slaveName_);
        wchar_t user[513] = {};
        wchar_t password[256] = {};
        // Copied in before the prompt thread starts, so the prompt finds the name already in its
        // buffer.
        std::wcscpy(user, prefilled);
        Result result{};
        // Set by the prompt thread. The reader ends only when a 20 ms poll times out after this is
        // set, so output written just before the prompt returns is still read.
        std::atomic<bool> done = false;
        std::thread prompt([&] {
            result.error = owner.PromptForCredentials({"Message", "Caption"}, L"@Sktjlzr@",
                                                      authError, user, 513, password, 256,
                                                      platform::kCredUiFlagsValidateUsername);
            done = true;
        });
        std::size_t typed = 0;
        std::size_t questions = 0;
        for (;;) {
            pollfd watch{master_, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) {
                if (done) {
                    break;
                }
                continue;
            }
            char buffer[1024];
            // A read error or end of file also ends the loop.
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
                if (c != '\r') {  // the terminal's own CR before each line feed
                    result.shown.push_back(c);
                }
            }
            // Counts every occurrence of either question in all output so far, and each rise lets
            // the next key string be written. With the keys "\\bob\r", "bob@shop\r" and "pw\r":
            // the first name question makes the count 1 and sends the first string. The refusal
            // repeats the question, making 2 and sending the second. The password question makes 3
            // and sends the third.
            std::size_t asked = 0;
            for (const char* q : {"User name", "Password: "}) {
                for (auto at = result.shown.find(q); at != std::string::npos;
                     at = result.shown.find(q, at + 1)) {
                    ++asked;
                }
            }
            // At most one string is written per read, and only after a new question, so no key
            // arrives before the question it answers.
            if (asked > questions && typed < keys.size()) {
                questions = asked;
                const std::string& k = keys[typed++];
                EXPECT_EQ(write(master_, k.data(), k.size()), static_cast<ssize_t>(k.size()));
            }
        }
        // Joined before the buffers are read, so the prompt has finished writing them.
        prompt.join();
        result.user = user;
        result.password = password;
        return result;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

TEST_F(TerminalPrompt, ReadsTheNameWithEchoAndThePasswordWithout) {
    // 0x7f is the erase key and removes the x. The password holds a two-byte UTF-8 character that
    // must come back as one wide character.
    const Result r = Prompt({"SHOP\\adx\x7fmin\r", "p\xc3\xa4ss w\r"});
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.user, L"SHOP\\admin");
    EXPECT_EQ(r.password, L"p\u00e4ss w");
    EXPECT_NE(r.shown.find("Caption\n\nMessage\n"), std::string::npos) << r.shown;
    // An erase is echoed as backspace, space, backspace.
    EXPECT_NE(r.shown.find("SHOP\\adx\b \bmin"), std::string::npos) << r.shown;
    // No part of the password is echoed.
    EXPECT_EQ(r.shown.find("ss w"), std::string::npos) << r.shown;
}

TEST_F(TerminalPrompt, KeepsThePrefilledNameAndShowsWhyItAsksAgain) {
    // A lone Enter keeps the prefilled name, and the logon-failure code is shown as the reason for
    // asking again.
    const Result r = Prompt({"\r", "pw\r"}, L"SHOP\\bob", platform::kErrorLogonFailure);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.user, L"SHOP\\bob");
    EXPECT_EQ(r.password, L"pw");
    EXPECT_NE(r.shown.find("User name [SHOP\\bob]: "), std::string::npos);
    EXPECT_NE(r.shown.find(platform::SystemErrorText(platform::kErrorLogonFailure)),
              std::string::npos);
}

TEST_F(TerminalPrompt, RefusesANameThatIsNoAccountsAndAsksAgain) {
    // The first name has nothing before its backslash and is refused. The principal name given
    // next is accepted, and the password follows.
    const Result r = Prompt({"\\bob\r", "bob@shop\r", "pw\r"});
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.user, L"bob@shop");
    EXPECT_NE(r.shown.find(platform::SystemErrorText(kErrorInvalidAccountName)), std::string::npos);
}

TEST_F(TerminalPrompt, CtrlCCtrlDAndEscapeCancel) {
    // Ctrl+D at the name, Ctrl+C in the middle of a name, and Escape in the middle of a password:
    // each ends as cancelled with an empty password.
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"\x04"}, {"bob\x03"}, {"bob\r", "pw\x1b"}}) {
        const Result r = Prompt(keys);
        EXPECT_EQ(r.error, kErrorCancelled);
        EXPECT_EQ(r.password, L"");
    }
}

}  // namespace
