// The owner window of the administrative-rights check for the run that starts.
#include "app/admin_rights.h"
#include "platform/security/console_owner_window.h"
#include "platform/security/qt/qt_owner_window.h"

std::unique_ptr<platform::OwnerWindow> MakeAdminRightsOwner(bool consoleRun) {
    if (!consoleRun && platform::QtOwnerWindow::HasDisplay()) {
        return std::make_unique<platform::QtOwnerWindow>();
    }
    return std::make_unique<platform::ConsoleOwnerWindow>();
}
