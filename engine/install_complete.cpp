// The completion report's record.
#include "engine/install_complete.h"

void CInstallComplete::SetFailure(std::string text, int code) {
    if (code == 0) {
        lastError_.clear();
        failureCode_ = 0;
        return;
    }
    lastError_ = std::move(text);
    // E.g. code 20 is stored as 1 and code 4 as 4; negative codes stay as given.
    failureCode_ = code <= 16 ? code : 1;
}
