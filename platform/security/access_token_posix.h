// Inside the layer and its Linux tests: what a token is on Linux, the token of an account by
// number, and the write probe of the access checks.
// Linux only: a Windows token is the system's own object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/security/access_token.h"

namespace platform {

// A token keeps the system's account and group numbers as they are.
struct AccessToken::Native {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;
};

// The token of the account with this user id, with the groups the account database gives it.
AccessToken TokenForUser(std::uint32_t uid);

// The user id of the token's account (an empty token's: the highest number, nobody's).
std::uint32_t TokenUserId(const AccessToken& token);

// Whether the calling thread's token may change the host file or folder (the mode bits, owner
// and groups of the path; root may change anything).
bool TokenMayWrite(const std::string& hostPath);

}  // namespace platform
