// What tokens and security identifiers are on both systems.
#include "platform/security/access_token.h"

#include "platform/base/last_error.h"

namespace platform {

// The special members are all defaulted, so a copy or move only shares or hands over the one
// Native. Copies therefore stand for the same token.
AccessToken::AccessToken() = default;
AccessToken::AccessToken(std::shared_ptr<const Native> native) : native_(std::move(native)) {}
AccessToken::~AccessToken() = default;
AccessToken::AccessToken(const AccessToken&) = default;
AccessToken& AccessToken::operator=(const AccessToken&) = default;
AccessToken::AccessToken(AccessToken&&) noexcept = default;
AccessToken& AccessToken::operator=(AccessToken&&) noexcept = default;

bool AllocateAndInitializeSid(std::uint64_t authority, const std::vector<std::uint32_t>& rids,
                              Sid& sid) {
    // A Sid must name one to eight sub-authorities. Zero or more than eight fail with the
    // invalid-parameter error, and the Sid is left as it was.
    if (rids.empty() || rids.size() > 8) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // On success the Sid just holds the authority and a copy of the ids, so there is nothing to
    // free afterwards.
    sid.authority = authority;
    sid.subAuthorities = rids;
    return true;
}

}  // namespace platform
