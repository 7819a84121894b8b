// Tokens, group membership and the access checks, and what logon refuses, on both systems. The
// tests run as an administrator: root owning the test's system root on Linux; under Wine every
// account is one.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/security/access_token.h"
#include "platform/security/logon.h"
#include "tests/support/scratch.h"
#include "tests/support/wine.h"

namespace {

using platform::RootKey;
using platform::Sid;
using testing_support::UnderWine;

// The world identifier, one authority with a single sub-authority; the thread's token and every
// copy made of it are expected to hold it.
const Sid kEveryone{platform::kSecurityWorldAuthority, {platform::kSecurityWorldRid}};
// The built-in Administrators alias: two sub-authorities, the built-in domain and then the admins
// alias.
const Sid kAdministrators{platform::kSecurityNtAuthority,
                          {platform::kSecurityBuiltinDomainRid, platform::kDomainAliasRidAdmins}};

// Asks whether the token holds the identifier; the tests pass null to ask about the calling
// thread's own token. A call that fails reads as not a member, and its failure is reported as
// well.
bool Member(const platform::AccessToken* token, const Sid& sid) {
    bool member = false;
    // The last error is streamed only on failure, so a refused check is told apart from a plain
    // "not a member".
    EXPECT_TRUE(platform::CheckTokenMembership(token, sid, member)) << platform::GetLastError();
    return member;
}

TEST(AccessToken, TheThreadsTokenHoldsEveryoneAndTheAdministrators) {
    const testing_support::Scratch scratch;
    const platform::AccessToken own = platform::ThreadToken();
    ASSERT_TRUE(own.IsValid());
    // A null token and the thread's token read explicitly must give the same answers.
    EXPECT_TRUE(Member(nullptr, kEveryone));
    EXPECT_TRUE(Member(&own, kEveryone));
    EXPECT_TRUE(Member(nullptr, kAdministrators));
    EXPECT_TRUE(Member(&own, kAdministrators));
    // A copy is the same token, and outlives the one it was made from.
    platform::AccessToken copy;
    {
        const platform::AccessToken made = platform::ThreadToken();
        copy = made;
    }
    // Checked only after made has been destroyed at the brace above.
    EXPECT_TRUE(Member(&copy, kAdministrators));
}

TEST(AccessToken, ImpersonationLastsUntilRevertToSelf) {
    const testing_support::Scratch scratch;
    // The thread wears its own token, so membership does not change while impersonating. What is
    // checked is that the impersonation and the revert both succeed, and that the thread token can
    // be read in between.
    ASSERT_TRUE(platform::ImpersonateLoggedOnUser(platform::ThreadToken()));
    EXPECT_TRUE(Member(nullptr, kAdministrators));
    const platform::AccessToken impersonated = platform::ThreadToken();
    EXPECT_TRUE(impersonated.IsValid());
    EXPECT_TRUE(platform::RevertToSelf());
    EXPECT_TRUE(Member(nullptr, kAdministrators));
    // An empty token is no account's: it cannot be worn or asked about.
    const platform::AccessToken empty;
    // A default-constructed token holds no account.
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(platform::ImpersonateLoggedOnUser(empty));
    // The failed impersonation gives its cause through the last error.
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    // Started at true so the test shows that a failed check also sets the out value to false,
    // rather than leaving it as it was.
    bool member = true;
    EXPECT_FALSE(platform::CheckTokenMembership(&empty, kEveryone, member));
    EXPECT_FALSE(member);
}

TEST(AccessToken, AnIdentifierHasOneToEightSubAuthorities) {
    Sid sid;
    // Eight sub-authorities is the upper bound, and all eight are kept.
    EXPECT_TRUE(platform::AllocateAndInitializeSid(5, {1, 2, 3, 4, 5, 6, 7, 8}, sid));
    EXPECT_EQ(sid.subAuthorities.size(), 8u);
    // Zero and nine sub-authorities lie just outside the one-to-eight range, and each must fail
    // with invalid parameter.
    for (const std::vector<std::uint32_t>& rids :
         {std::vector<std::uint32_t>{}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        // Cleared before each call, so the expected code can only have come from that call.
        platform::SetLastError(0);
        EXPECT_FALSE(platform::AllocateAndInitializeSid(5, rids, sid));
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    }
}

TEST(AccessToken, AnAdministratorOpensTheServiceAndRegistryDatabasesForWriting) {
    const testing_support::Scratch scratch;
    // These calls return an error code, and zero means success.
    EXPECT_EQ(platform::OpenServiceDatabaseWithAccess(platform::kScManagerAllAccess), 0u);
    // Each of the two keys is opened for writing and then for reading.
    for (const char* key : {"SOFTWARE", "SYSTEM"}) {
        EXPECT_EQ(platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, key,
                                                 platform::kGenericWrite),
                  0u)
            << key;
        EXPECT_EQ(platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, key, platform::kKeyRead),
                  0u)
            << key;
    }
    // A key that was never made under the scratch's own key gives file-not-found, not
    // access-denied.
    EXPECT_EQ(platform::RegOpenKeyWithAccess(RootKey::kLocalMachine, scratch.Key() + "\\missing",
                                             platform::kKeyRead),
              platform::kErrorFileNotFound);
}

TEST(Logon, AnUnknownAccountIsRefusedAndStartsNothing) {
    const testing_support::Scratch scratch;
    // The scratch's id is widened byte by byte into the account name.
    const std::wstring account = L"marnock-no-such-" + std::wstring(scratch.Id().begin(),
                                                                    scratch.Id().end());
    platform::AccessToken token;
    const bool loggedOn = platform::LogonUser(account.c_str(), L"", L"Secr3t pw",
                                              platform::kLogon32LogonInteractive,
                                              platform::kLogon32ProviderDefault, token);
    // Wine's LogonUserW takes any name and password (it has no accounts to check them against).
    if (!UnderWine()) {
        EXPECT_FALSE(loggedOn);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorLogonFailure);
        EXPECT_FALSE(token.IsValid());
    }

    platform::LogonProcess process;
    // The program is this test's own module file, so only the logon can make the start fail.
    EXPECT_FALSE(platform::CreateProcessWithLogon(account.c_str(), L"", L"Secr3t pw", 0,
                                                  platform::GetModuleFileName(),
                                                  "x", 0, process));
    // Wine's CreateProcessWithLogonW starts nothing for anyone and leaves the last error 0.
    EXPECT_EQ(platform::GetLastError(), UnderWine() ? 0u : platform::kErrorLogonFailure);
    EXPECT_FALSE(process.IsValid());
    // Waiting on a process that never started returns the all-ones value and sets invalid handle
    // as the last error.
    EXPECT_EQ(process.Wait(), 0xFFFFFFFFu);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    std::uint32_t code = 0;
    // No exit code can be read from it either.
    EXPECT_FALSE(process.GetExitCode(code));
}

}  // namespace
