// The administrative-rights check: in this process for the name the prompt gives back, and
// with the real program run by an account that is no administrator of its system root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "app/admin_rights.h"
#include "app/marnock_app.h"
#include "platform/base/last_error.h"
#include "platform/security/access_token_posix.h"
#include "platform/security/wide_text.h"
#include "tests/app/scripted_owner.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/test_accounts.h"
#include "ui/string_table.h"

namespace {

using testing_support::kTestPassword;

using testing_support::ScriptedOwner;

const std::string kCaption = "Brenmoor Setup";

// With the test's own account over a fresh system root, the check returns 0 without prompting or
// showing anything.
TEST(AdminRights, AnAdministratorGoesOnAtOnceWithNothingShown) {
    testing_support::TempSysroot root;
    std::vector<std::string> shown;
    std::vector<std::wstring> prefilled;
    CAdminRights rights(
        std::make_unique<ScriptedOwner>(std::vector<ScriptedOwner::Answer>{}, &shown, &prefilled));
    EXPECT_EQ(rights.CheckAdminRights(true), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(prefilled.empty());
}

// The first call, without alternatives, shows one box and no prompt. The second prompts once; with
// no scripted answer left the rounds end, and its box is 318 with icon 16, the error icon.
TEST(AdminRights, WithoutRightsAndWithoutAnAnswerTheUserIsTold) {
    testing_support::TempSysroot root;
    std::vector<std::string> shown;
    std::vector<std::wstring> prefilled;
    CAdminRights rights(
        std::make_unique<ScriptedOwner>(std::vector<ScriptedOwner::Answer>{}, &shown, &prefilled));
    // This thread acts as an account that neither is root nor owns the system root.
    platform::ImpersonateLoggedOnUser(platform::TokenForUser(65534));
    EXPECT_FALSE(rights.IsAdmin(nullptr));
    EXPECT_EQ(rights.CheckAdminRights(false), 5);
    EXPECT_TRUE(prefilled.empty());  // no alternative allowed: no prompt
    EXPECT_EQ(rights.CheckAdminRights(true), 5);
    // Reverting before the ASSERT below means a failed assertion cannot leave the thread
    // impersonating.
    platform::RevertToSelf();
    EXPECT_EQ(prefilled.size(), 1u);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], kCaption + "|16|" + LoadString(318));
}

// IsAdmin with a token and IsAdminToken both follow the owner of the system root. The same token
// for uid 65534 counts only after chown hands the root to that uid.
TEST(AdminRights, TheOwnerOfTheSystemRootIsAnAdministrator) {
    testing_support::TempSysroot root;
    CAdminRights rights(
        std::make_unique<ScriptedOwner>(std::vector<ScriptedOwner::Answer>{}, nullptr, nullptr));
    const platform::AccessToken nobody = platform::TokenForUser(65534);
    EXPECT_FALSE(rights.IsAdmin(&nobody));
    EXPECT_FALSE(rights.IsAdminToken(nobody));
    ASSERT_EQ(chown(root.Root().c_str(), 65534, 65534), 0);
    EXPECT_TRUE(rights.IsAdmin(&nobody));
    EXPECT_TRUE(rights.IsAdminToken(nobody));
    // IsAdminToken reverts: the thread is itself again.
    EXPECT_EQ(platform::TokenUserId(platform::ThreadToken()), geteuid());
}

// result is PromptCredentials' return value; user and domain are checked only when it is 0.
struct NameCase {
    std::wstring typed;
    std::uint32_t result;
    std::wstring user;
    std::wstring domain;
};

TEST(AdminRights, TheTypedNameIsSplitIntoUserAndDomain) {
    const NameCase cases[] = {
        {L"admin", 0, L"admin", L""},
        {L"POS-PC\\admin", 0, L"admin", L"POS-PC"},
        {L"admin@pos-pc", 0, L"admin", L"pos-pc"},
        {L"@Sktjlzr@\\admin", 0, L"admin", L""},
        {L"@SKTJLZR@xbob@shop", 0, L"bob", L"shop"},
        {L"\\admin", platform::kErrorInvalidAccountName, L"", L""},
        {L"admin@", platform::kErrorInvalidAccountName, L"", L""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.typed));
        std::vector<std::string> shown;
        std::vector<std::wstring> prefilled;
        CAdminRights rights(std::make_unique<ScriptedOwner>(
            std::vector<ScriptedOwner::Answer>{{0, c.typed}}, &shown, &prefilled));
        platform::SecureWideBuffer user(513), domain(337), password(256);
        ASSERT_EQ(rights.PromptCredentials(user, domain, password), c.result);
        if (c.result == 0) {
            EXPECT_EQ(user.View(), c.user);
            EXPECT_EQ(domain.View(), c.domain);
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], kCaption + "|16|" +
                                    FormatMessageId(216, {platform::SystemErrorText(c.result)}));
        }
    }
}

// The first prompt is prefilled empty and the second with the text typed before, unsplit.
TEST(AdminRights, ThePromptIsPrefilledWithTheLastAccountAndCancelEndsTheLoop) {
    std::vector<std::string> shown;
    std::vector<std::wstring> prefilled;
    CAdminRights rights(std::make_unique<ScriptedOwner>(
        std::vector<ScriptedOwner::Answer>{{0, L"shop\\bob"}, {platform::kErrorCancelled, L""}},
        &shown, &prefilled));
    platform::SecureWideBuffer user(513), domain(337), password(256);
    ASSERT_EQ(rights.PromptCredentials(user, domain, password), 0u);
    EXPECT_EQ(rights.PromptCredentials(user, domain, password), platform::kErrorCancelled);
    ASSERT_EQ(prefilled.size(), 2u);
    EXPECT_EQ(prefilled[0], L"");
    EXPECT_EQ(prefilled[1], L"shop\\bob");
    EXPECT_TRUE(shown.empty());  // a cancel shows nothing
}

// The real program, run by an account that is no administrator of a system root root owns.
class AdminRightsRun : public ::testing::Test {
protected:
    // Setup returns a non-empty reason when the test accounts cannot be made; every test in the
    // suite then skips with it.
    static void SetUpTestSuite() { skipReason = accounts.Setup(); }

    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        // The runner account must be able to execute both built programs.
        if (!testing_support::UserCanRun(testing_support::kRunnerUid,
                                         testing_support::BuiltProgram(kSetup)) ||
            !testing_support::UserCanRun(testing_support::kRunnerUid,
                                         testing_support::BuiltProgram(kRemove))) {
            GTEST_SKIP() << "the test account cannot reach the built program (a folder on its "
                            "way is closed to other users)";
        }
        // Lets the runner enter the test folder. The programs are pointed at the temporary root
        // and a closed server, and the display variables are removed so a dialog run finds no
        // display.
        chmod(root.Dir().c_str(), 0755);
        root.UseClosedServer();
        setenv("MARNOCK_SYSROOT", root.Root().c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
    void TearDown() override { unsetenv("MARNOCK_SYSROOT"); }

    // Runs a built program as the runner account and feeds it the answers. With terminal false it
    // gets no terminal, so nothing can be asked.
    testing_support::TerminalRun Run(const std::vector<std::string>& args,
                                     const std::vector<std::string>& answers, bool terminal = true,
                                     const char* program = kSetup) {
        return testing_support::RunAsUserOnTerminal(testing_support::kRunnerUid,
                                                    testing_support::BuiltProgram(program), args,
                                                    answers, terminal);
    }

    // The search resumes one character past each match, so overlapping matches count: "aa" in
    // "aaaa" counts 3.
    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // Each message reaches the error stream as "caption: text" followed by a newline.
    static std::string Message(int id) { return kCaption + ": " + LoadString(id) + "\n"; }

    static constexpr const char* kSetup = "app/marnock-setup";
    static constexpr const char* kRemove = "tools/console-remove/marnock-console-remove";

    static inline testing_support::TestAccounts accounts;
    static inline std::string skipReason;
    testing_support::TempSysroot root;
};

// Without a terminal, neither the console run nor the dialog run can prompt; both end with
// kExitNoAdminRights and message 318 alone.
TEST_F(AdminRightsRun, WithNobodyToAskTheRunEndsWithMessage318) {
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "console run" : "dialog run without a display");
        const auto run = Run(
            silent ? std::vector<std::string>{"/silent"} : std::vector<std::string>{}, {}, false);
        EXPECT_EQ(run.exitCode, CMarnockApp::kExitNoAdminRights);
        EXPECT_EQ(run.errors, Message(318));
    }
}

TEST_F(AdminRightsRun, WithoutRightsNeitherProgramWritesItsLog) {
    // A folder the account may write to: a log that is not there was never written, not
    // refused by the folder.
    const std::string own = root.Dir() + "/runner's";
    std::filesystem::create_directory(own);
    // The folder belongs to the runner, so an empty folder shows the log was never written.
    ASSERT_EQ(chown(own.c_str(), testing_support::kRunnerUid, testing_support::kRunnerUid), 0);
    const std::string log = own + "/run log.txt";
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {kSetup, {"/silent", "/log:" + log}},
        {kRemove, {"/log:" + log}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto run = Run(c.args, {}, false, c.program);
        EXPECT_EQ(run.exitCode, CMarnockApp::kExitNoAdminRights);
        EXPECT_EQ(run.errors, Message(318));
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_TRUE(std::filesystem::is_empty(own));
    }
}

TEST_F(AdminRightsRun, EachWayOfFailingEndsWithItsMessagesAndStatus77) {
    const std::string pw = kTestPassword;
    const std::string plain = testing_support::kPlainName;
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host);
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string errors;
        int prompts;
    };
    // Answers alternate between user name and password. The control characters \x04 and \x03
    // cancel at the user name and password prompts, and the prompts are counted by how often
    // string 210 appears on the terminal.
    const Case cases[] = {
        {"cancelled at the user name", {"\x04"}, Message(318), 1},
        {"cancelled at the password", {"root", "\x03"}, Message(318), 1},
        {"three wrong passwords",
         {"root", "wrong", "root", "Secr3t", ".\\root", "secr3t pw"},
         Message(214) + Message(214) + Message(318),
         3},
        {"an account that is no administrator",
         {plain, pw, "", pw, plain + "@" + host, pw},
         Message(215) + Message(215) + Message(215) + Message(318),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = Run({"/silent"}, c.answers);
        EXPECT_EQ(run.exitCode, CMarnockApp::kExitNoAdminRights);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(Count(run.terminal, LoadString(210)), c.prompts);
        // The password never shows on the terminal.
        EXPECT_EQ(run.terminal.find("Secr3t"), std::string::npos);
    }
}

TEST_F(AdminRightsRun, AnAdministratorsAccountRunsTheProgramAgainAndItsStatusIsHandedBack) {
    const std::string log = root.Dir() + "/run log.txt";
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host);
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {kSetup, {"/silent", "/log:" + log}},
        {kRemove, {"/log:" + log}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(log);
        // Typing the host's root account with the test password makes the program run again as
        // root with the same arguments. The log's owner, uid 0, shows that root wrote it.
        const auto run =
            Run(c.args, {std::string(host) + "\\root", kTestPassword}, true, c.program);
        EXPECT_EQ(run.errors, "");
        // The run under root used the same arguments: its log is where the first run was told,
        // and root wrote it.
        struct stat info {};
        ASSERT_EQ(stat(log.c_str(), &info), 0) << run.terminal;
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_NE(run.terminal.find(LoadString(203)), std::string::npos) << run.terminal;
        // The same run by root itself ends with the same status, which is no success here: the
        // server is a closed port.
        std::filesystem::remove(log);
        // A direct run with the same arguments must end with the same non-zero status, which shows
        // the second run's status is handed back unchanged.
        const auto direct = testing_support::RunProgram(testing_support::BuiltProgram(c.program),
                                                        c.args, {"MARNOCK_SYSROOT=" + root.Root()});
        EXPECT_NE(direct.exitCode, 0);
        EXPECT_EQ(run.exitCode, direct.exitCode);
    }
}

}  // namespace
