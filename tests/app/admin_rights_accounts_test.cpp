// The administrative-rights check's rounds of prompt, logon, check and run again, over accounts
// of the test's own: the answers a system gives that Wine cannot (a user who is no
// administrator, a refused logon, an account that is no administrator's, a run under another
// account that does not start).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/admin_rights.h"
#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "tests/app/scripted_owner.h"
#include "ui/string_table.h"

namespace {

using testing_support::ScriptedOwner;

const std::string kCaption = "Brenmoor Setup";

// Accounts by user name (the password is the one the scripted prompt types), and a run under
// another account that ends with exit code 7 or, as under Wine, does not start.
class ScriptedAccounts : public IAccounts {
public:
    // One RunAsUser call as received, kept so tests can inspect the split name, the password and
    // what was run.
    struct Run {
        std::wstring user;
        std::wstring domain;
        std::wstring password;
        std::string application;
        std::string commandLine;
    };

    // administrators maps each known user name to whether it counts as an administrator; any other
    // name fails logon. runs is not owned and must outlive this object.
    ScriptedAccounts(bool currentIsAdmin, std::map<std::wstring, bool> administrators,
                     bool runStarts, std::vector<Run>* runs)
        : currentIsAdmin_(currentIsAdmin),
          administrators_(std::move(administrators)),
          runStarts_(runStarts),
          runs_(runs) {}

    // Only the current process is expected to be checked, with a null token; the answer is fixed
    // by currentIsAdmin.
    bool IsAdmin(const platform::AccessToken* token) override {
        EXPECT_EQ(token, nullptr);
        return currentIsAdmin_;
    }
    // Answers for the account of the last successful LogonUser. at() throws if that name is not in
    // the map.
    bool IsAdminToken(const platform::AccessToken&) override {
        return administrators_.at(lastLogon_);
    }
    bool LogonUser(const wchar_t* userName, const wchar_t*, const wchar_t* password,
                   platform::AccessToken&) override {
        // Logon succeeds only for a known name with the password "x". Names arrive already split,
        // so a typed "SHOP\\clerk" reaches this point as "clerk" and "boss@shop" as "boss".
        if (administrators_.count(userName) == 0 || std::wstring(password) != L"x") {
            platform::SetLastError(platform::kErrorLogonFailure);
            return false;
        }
        lastLogon_ = userName;
        return true;
    }
    bool RunAsUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                   const std::string& application, const std::string& commandLine,
                   std::uint32_t& exitCode) override {
        // Every attempt is recorded, started or not, so runs counts each round that reached the
        // run.
        runs_->push_back({userName, domain, password, application, commandLine});
        if (!runStarts_) {
            platform::SetLastError(0);  // what Wine's CreateProcessWithLogonW leaves
            return false;
        }
        // This exit code is what CheckAdminRights hands back through OtherRunExitCode.
        exitCode = 7;
        return true;
    }

private:
    bool currentIsAdmin_;
    std::map<std::wstring, bool> administrators_;
    bool runStarts_;
    std::vector<Run>* runs_;
    std::wstring lastLogon_;
};

// Gives a box in the form ScriptedOwner records it, "caption|icon|text".
std::string Shown(int id, std::uint32_t icon) {
    return kCaption + "|" + std::to_string(icon) + "|" + LoadString(id);
}

// prompts counts the prefilled prompts, and runs counts the RunAsUser calls. There are at most
// three rounds: after a third failed round, 318 is shown in place of that round's own message, as
// the three-refusals row shows. A run that does not start shows nothing and counts as a failed
// round.
TEST(AdminRightsRounds, EachAnswerOfTheSystemLeadsWhereItShould) {
    const std::map<std::wstring, bool> accounts = {{L"clerk", false}, {L"boss", true}};
    constexpr std::uint32_t kWarning = platform::kMessageBoxIconWarning;
    constexpr std::uint32_t kError = platform::kMessageBoxIconError;
    struct Case {
        const char* name;
        bool currentIsAdmin;
        bool allowAlternatives;
        std::vector<ScriptedOwner::Answer> answers;
        bool runStarts;
        int result;
        std::vector<std::string> shown;
        std::size_t prompts;
        std::size_t runs;
    };
    const Case cases[] = {
        {"an administrator goes on at once", true, true, {}, true, CAdminRights::kHasRights, {},
         0, 0},
        {"without alternatives the user is told", false, false, {}, true, CAdminRights::kNoRights,
         {Shown(318, kError)}, 0, 0},
        {"refused, then no administrator, then an administrator whose run ends",
         false,
         true,
         {{0, L"nobody"}, {0, L"SHOP\\clerk"}, {0, L"boss@shop"}},
         true,
         CAdminRights::kRanAsOtherUser,
         {Shown(214, kWarning), Shown(215, kWarning)},
         3,
         1},
        {"three refusals: the last is told by 318 alone",
         false,
         true,
         {{0, L"nobody"}, {0, L"nobody"}, {0, L"nobody"}},
         true,
         CAdminRights::kNoRights,
         {Shown(214, kWarning), Shown(214, kWarning), Shown(318, kError)},
         3,
         0},
        {"a run that does not start goes on to the next round without a message",
         false,
         true,
         {{0, L"boss"}, {0, L"boss"}, {0, L"boss"}},
         false,
         CAdminRights::kNoRights,
         {Shown(318, kError)},
         3,
         3},
        {"a cancelled prompt ends the rounds",
         false,
         true,
         {{0, L"clerk"}, {platform::kErrorCancelled, L""}},
         true,
         CAdminRights::kNoRights,
         {Shown(215, kWarning), Shown(318, kError)},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        std::vector<std::wstring> prefilled;
        std::vector<ScriptedAccounts::Run> runs;
        // Fresh objects for each case, so no last account or logon carries over between cases.
        CAdminRights rights(std::make_unique<ScriptedOwner>(c.answers, &shown, &prefilled),
                            std::make_unique<ScriptedAccounts>(c.currentIsAdmin, accounts,
                                                               c.runStarts, &runs));
        EXPECT_EQ(rights.CheckAdminRights(c.allowAlternatives), c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(prefilled.size(), c.prompts);
        EXPECT_EQ(runs.size(), c.runs);
        if (c.result == CAdminRights::kRanAsOtherUser) {
            EXPECT_EQ(rights.OtherRunExitCode(), 7u);
        }
    }
}

// A typed "SHOP\\boss" is split into user and domain. The password is the prompted one, and the
// run repeats this program's own path and unchanged command line.
TEST(AdminRightsRounds, TheRunAgainIsThisProgramWithItsCommandLineAsTheTypedAccount) {
    std::vector<std::string> shown;
    std::vector<std::wstring> prefilled;
    std::vector<ScriptedAccounts::Run> runs;
    CAdminRights rights(
        std::make_unique<ScriptedOwner>(std::vector<ScriptedOwner::Answer>{{0, L"SHOP\\boss"}},
                                        &shown, &prefilled),
        std::make_unique<ScriptedAccounts>(false, std::map<std::wstring, bool>{{L"boss", true}},
                                           true, &runs));
    ASSERT_EQ(rights.CheckAdminRights(true), CAdminRights::kRanAsOtherUser);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].user, L"boss");
    EXPECT_EQ(runs[0].domain, L"SHOP");
    EXPECT_EQ(runs[0].password, L"x");
    EXPECT_EQ(runs[0].application, platform::GetModuleFileName());
    EXPECT_EQ(runs[0].commandLine, platform::GetCommandLine());
}

}  // namespace
