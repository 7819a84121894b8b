// The operator's credential: the page, the reports' details and the diagnostic archives are
// theirs alone, while installers reach the configurations and post reports without one.
#pragma once

#include <string>

namespace setup_server {

inline constexpr const char* kOperatorUser = "operator";

// The operator's password from <state>/operator-password, made (random, readable by the
// service's owner only) when there is none; created tells whether it was made now. False with
// a reason.
bool EnsureOperatorPassword(const std::string& stateDir, std::string& password, bool& created,
                            std::string& error);

// Whether an Authorization header carries HTTP Basic credentials of the operator with this
// password. The comparison takes the same time wherever the texts differ.
bool IsOperator(const std::string& authorization, const std::string& password);

}  // namespace setup_server
