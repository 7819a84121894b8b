// Tokens and the Administrators group of a system root, the write probe, and logon and
// programs started under another account through su with the test accounts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/security/access_token_posix.h"
#include "platform/security/logon.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/test_accounts.h"

namespace {

using testing_support::kTestPassword;

// Builds the Administrators identifier from sub-authorities 32 and 544 and asks the token about
// it; a null token means the calling thread's own.
bool IsAdministrator(const platform::AccessToken* token) {
    platform::Sid administrators;
    bool member = false;
    EXPECT_TRUE(platform::AllocateAndInitializeSid(platform::kSecurityNtAuthority, {32, 544},
                                                   administrators));
    EXPECT_TRUE(platform::CheckTokenMembership(token, administrators, member));
    return member;
}

TEST(AccessToken, RootAndTheOwnerOfTheSystemRootAreItsAdministrators) {
    testing_support::TempSysroot root;
    // A token for uid 65534, which the test later makes the owner of the system root.
    const platform::AccessToken nobody = platform::TokenForUser(65534);
    EXPECT_TRUE(IsAdministrator(nullptr));  // this process: root
    EXPECT_FALSE(IsAdministrator(&nobody));
    // While impersonating, the null-token check uses the worn token, so the answer changes to no.
    platform::ImpersonateLoggedOnUser(nobody);
    EXPECT_FALSE(IsAdministrator(nullptr));
    // Reverted before the chown, so the chown runs as root.
    platform::RevertToSelf();
    // Giving the system root to uid 65534 makes that same token pass the Administrators check.
    ASSERT_EQ(chown(root.Root().c_str(), 65534, 65534), 0);
    EXPECT_TRUE(IsAdministrator(&nobody));
}

TEST(AccessToken, MembershipOfAGroupTheLayerDoesNotKeepCannotBeAsked) {
    testing_support::TempSysroot root;
    platform::Sid users;
    // Sub-authorities 32 and 545 name a group the layer does not keep, so the check itself fails
    // instead of answering no.
    ASSERT_TRUE(
        platform::AllocateAndInitializeSid(platform::kSecurityNtAuthority, {32, 545}, users));
    bool member = true;
    EXPECT_FALSE(platform::CheckTokenMembership(nullptr, users, member));
    // The failed check also sets the out value to false.
    EXPECT_FALSE(member);
    // Nor can the Administrators group when the system root is not there.
    platform::UseSysroot(root.Dir() + "/missing");
    EXPECT_FALSE(platform::CheckTokenMembership(nullptr, platform::Sid{5, {32, 544}}, member));
    // The real root is restored so the rest of the test process uses it again.
    platform::UseSysroot(root.Root());
}

TEST(AccessToken, OnlyAnAccountThatMayWriteTheRootOpensItsDatabasesForWriting) {
    testing_support::TempSysroot root;
    using platform::RootKey;
    // As root: full service access and write access to a key succeed, and a key that does not
    // exist gives file-not-found.
    EXPECT_EQ(platform::OpenServiceDatabaseWithAccess(platform::kScManagerAllAccess), 0u);
    EXPECT_EQ(
        platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, "SOFTWARE", platform::kGenericWrite),
        0u);
    EXPECT_EQ(
        platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, "NoSuchKey", platform::kKeyRead),
        platform::kErrorFileNotFound);
    // As uid 65534, which does not own the root, both write opens are denied, while a read open
    // still succeeds.
    platform::ImpersonateLoggedOnUser(platform::TokenForUser(65534));
    EXPECT_EQ(platform::OpenServiceDatabaseWithAccess(platform::kScManagerAllAccess),
              platform::kErrorAccessDenied);
    EXPECT_EQ(
        platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, "SYSTEM", platform::kGenericWrite),
        platform::kErrorAccessDenied);
    EXPECT_EQ(platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, "SYSTEM", platform::kKeyRead),
              0u);
    // Reverted so that later tests run as root again.
    platform::RevertToSelf();
}

// These tests log on real accounts. If making the test accounts failed, every test is skipped with
// the reason Setup gave.
class Logon : public ::testing::Test {
protected:
    // Setup returns an empty reason when the accounts were made.
    static void SetUpTestSuite() { skipReason = accounts.Setup(); }
    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
    }

    // Runs the program as root with the test password; what it wrote, and its exit code.
    static std::pair<std::uint32_t, std::string> RunAsRoot(const std::string& program,
                                                           const std::string& commandLine) {
        // A temporary file collects the program's output. After the wait it is rewound and read
        // back byte by byte.
        std::FILE* output = std::tmpfile();
        platform::LogonProcess process;
        EXPECT_TRUE(platform::CreateProcessWithLogon(L"root", L"", L"Secr3t pw",
                                                     platform::kLogonWithProfile, program,
                                                     commandLine, 0, process));
        // Set on the process before the wait.
        process.SetOutput(output);
        EXPECT_EQ(process.Wait(), 0u);
        // Starts at 1234, so an exit code that was never written cannot pass as a real 0.
        std::uint32_t code = 1234;
        EXPECT_TRUE(process.GetExitCode(code));
        std::rewind(output);
        std::string text;
        for (int c; (c = std::fgetc(output)) != EOF;) {
            text.push_back(static_cast<char>(c));
        }
        std::fclose(output);
        return {code, text};
    }

    static inline testing_support::TestAccounts accounts;
    static inline std::string skipReason;
};

TEST_F(Logon, ChecksTheNameAndPasswordOfALocalAccount) {
    // One byte more than the longest host name and zero-filled, so the name stays terminated even
    // at full length.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host);
    // Widened byte by byte. The local host's name must be accepted as a domain, just like ".".
    const std::wstring hostName(host, host + std::strlen(host));
    struct Case {
        const wchar_t* user;
        std::wstring domain;
        const wchar_t* password;
        std::uint32_t error;
    };
    // The password is case-sensitive, and an empty password fails. An unknown domain or account is
    // a logon failure. A name starting with a dash or holding a space is an invalid account name
    // instead.
    const Case cases[] = {
        {L"root", L"", L"Secr3t pw", 0},
        {L"mkplain", L".", L"Secr3t pw", 0},
        {L"mkplain", hostName, L"Secr3t pw", 0},
        {L"root", L"", L"secr3t pw", platform::kErrorLogonFailure},
        {L"mkplain", L"", L"", platform::kErrorLogonFailure},
        {L"mkplain", L"ELSEWHERE", L"Secr3t pw", platform::kErrorLogonFailure},
        {L"no-such-account", L"", L"Secr3t pw", platform::kErrorLogonFailure},
        {L"-c", L"", L"Secr3t pw", platform::kErrorInvalidAccountName},
        {L"a b", L"", L"Secr3t pw", platform::kErrorInvalidAccountName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user, c.user + std::wcslen(c.user)));
        // The token starts as another account's (uid 4242), so a successful logon must replace it
        // with the logged-on user's.
        platform::AccessToken token = platform::TokenForUser(4242);
        const bool ok = platform::LogonUser(c.user, c.domain.c_str(), c.password,
                                            platform::kLogon32LogonInteractive,
                                            platform::kLogon32ProviderDefault, token);
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(platform::GetLastError(), c.error);
        if (ok) {
            // root must map to uid 0, and the other account to kPlainUid.
            EXPECT_EQ(platform::TokenUserId(token),
                      std::wcscmp(c.user, L"root") == 0 ? 0u : testing_support::kPlainUid);
        }
    }
}

TEST_F(Logon, StartsTheProgramWithItsArgumentsAndHandsBackItsExitCode) {
    // JoinCommandLine quotes each argument, and the second "sh" becomes $0. The four arguments
    // that follow, holding a space, a quote, a dollar sign and nothing, must arrive unchanged as
    // $1 to $4. id -u shows the program runs as root, and exit 7 comes back as the exit code.
    const auto [code, output] = RunAsRoot(
        "/bin/sh", platform::JoinCommandLine({"sh", "-c", "id -u; printf '<%s>' \"$@\"; exit 7",
                                              "sh", "a b", "it's", "$HOME", ""}));
    EXPECT_EQ(code, 7u);
    // Each argument is bracketed. The empty one shows as <>, and $HOME reaches the program
    // unexpanded.
    EXPECT_EQ(output, "0\n<a b><it's><$HOME><>");
}

TEST_F(Logon, ThePasswordIsNeitherAnArgumentNorInTheEnvironment) {
    // The shell su starts prints su's command line and environment, and its own environment.
    const auto [code, output] = RunAsRoot(
        "/bin/sh",
        platform::JoinCommandLine(
            {"sh", "-c",
             "tr '\\0' ' ' < /proc/$PPID/cmdline; tr '\\0' ' ' < /proc/$PPID/environ; env"}));
    EXPECT_EQ(code, 0u);
    // The parent process is su, started with -s /bin/sh -c. The password must not appear in its
    // arguments, in its environment or in the shell's.
    EXPECT_NE(output.find("su -s /bin/sh -c"), std::string::npos) << output;
    EXPECT_EQ(output.find("Secr3t"), std::string::npos) << output;
}

TEST_F(Logon, AWrongPasswordOrAMissingProgramStartsNothing) {
    platform::LogonProcess process;
    // A wrong password gives logon failure and leaves the process object empty. The right password
    // with a missing program gives file-not-found.
    EXPECT_FALSE(platform::CreateProcessWithLogon(L"root", L"", L"wrong", 0, "/bin/true", "true", 0,
                                                  process));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorLogonFailure);
    EXPECT_FALSE(process.IsValid());
    EXPECT_FALSE(platform::CreateProcessWithLogon(L"root", L"", L"Secr3t pw", 0, "/no/such/program",
                                                  "x", 0, process));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

}  // namespace
