// An owner window for the tests of the administrative-rights check: it answers the credential
// prompt with scripted names and keeps what it was shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/security/credentials.h"
#include "ui/string_table.h"

namespace testing_support {

// An owner window that answers the prompt with scripted names and keeps what it was shown.
class ScriptedOwner : public platform::OwnerWindow {
public:
    struct Answer {
        std::uint32_t result;
        std::wstring userName;
    };
    ScriptedOwner(std::vector<Answer> answers, std::vector<std::string>* shown,
                  std::vector<std::wstring>* prefilled)
        : answers_(std::move(answers)), shown_(shown), prefilled_(prefilled) {}

    int MessageBox(const std::string& text, const std::string& caption,
                   std::uint32_t type) override {
        shown_->push_back(caption + "|" + std::to_string(type) + "|" + text);
        return platform::kMessageBoxIdOk;
    }
    std::uint32_t PromptForCredentials(const platform::CredUiInfo& info, std::wstring_view target,
                                       std::uint32_t, wchar_t* userName, std::size_t userChars,
                                       wchar_t* password, std::size_t, std::uint32_t) override {
        EXPECT_EQ(info.captionText, LoadString(210));
        EXPECT_EQ(info.messageText, LoadString(211));
        EXPECT_EQ(target, L"@Sktjlzr@");
        EXPECT_EQ(password[0], L'\0');  // zeroed before every prompt
        prefilled_->push_back(userName);
        if (next_ >= answers_.size()) {
            return platform::kErrorCancelled;
        }
        const Answer& answer = answers_[next_++];
        answer.userName.copy(userName, std::min(answer.userName.size(), userChars - 1));
        userName[answer.userName.size()] = L'\0';
        password[0] = L'x';
        password[1] = L'\0';
        return answer.result;
    }

private:
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
    std::vector<std::string>* shown_;
    std::vector<std::wstring>* prefilled_;
};

}  // namespace testing_support
