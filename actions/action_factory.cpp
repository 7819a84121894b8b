// The action factory and the loading of action lists.
#include "actions/action_factory.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "actions/csd_add_remove_entry.h"
#include "actions/csd_com_dll.h"
#include "actions/csd_copy_file.h"
#include "actions/csd_delete_file.h"
#include "actions/csd_delete_folder.h"
#include "actions/csd_download_file.h"
#include "actions/csd_execute_config.h"
#include "actions/csd_extract_config.h"
#include "actions/csd_install_usb_driver.h"
#include "actions/csd_manip_registry.h"
#include "actions/csd_run_program.h"
#include "actions/csd_service_actions.h"
#include "actions/csd_shortcut_actions.h"
#include "host/action_host.h"
#include "platform/base/text.h"
#include "xml/kel_xml_message.h"

namespace {

// Holds every known maker by lower-case type name; the mutex guards the map for each register,
// unregister, list and create call.
struct Registry {
    std::mutex lock;
    std::map<std::string, ActionMaker> makers;
};

template <typename Action>
ActionMaker Maker() {
    return [] { return std::make_unique<Action>(); };
}

Registry& Makers() {
    // Built once, on first use (a function-local static is initialised once even with several
    // threads), and never destroyed, so the map stays usable by calls made while other statics are
    // torn down.
    static Registry* registry = [] {
        auto* made = new Registry;
        // The built-in families are keyed in lower case to match the lowered lookup:
        // CreateAction("CopyFile") lowers the name to "copyfile" and makes a CsdCopyFile.
        made->makers = {
            {"copyfile", Maker<CsdCopyFile>()},
            {"createaddremoveentry", Maker<CsdCreateAddRemoveEntry>()},
            {"createshortcut", Maker<CsdCreateShortcut>()},
            {"deleteaddremoveentry", Maker<CsdDeleteAddRemoveEntry>()},
            {"deletefile", Maker<CsdDeleteFile>()},
            {"deletefolder", Maker<CsdDeleteFolder>()},
            {"deleteshortcut", Maker<CsdDeleteShortcut>()},
            {"downloadfile", Maker<CsdDownloadFile>()},
            {"executeconfig", Maker<CsdExecuteConfig>()},
            {"extractconfig", Maker<CsdExtractConfig>()},
            {"installservice", Maker<CsdInstallService>()},
            {"installusbdriver", Maker<CsdInstallUsbDriver>()},
            {"registercomdll", Maker<CsdRegisterComDll>()},
            {"removeservice", Maker<CsdRemoveService>()},
            {"runprogram", Maker<CsdRunProgram>()},
            {"startservice", Maker<CsdStartService>()},
            {"stopservice", Maker<CsdStopService>()},
            {"unregistercomdll", Maker<CsdUnregisterComDll>()},
            {"writeregentry", Maker<CsdWriteRegEntry>()},
            {"deleteregentry", Maker<CsdDeleteRegEntry>()},
        };
        return made;
    }();
    return *registry;
}

}  // namespace

void RegisterActionType(std::string_view typeName, ActionMaker maker) {
    Registry& registry = Makers();
    std::lock_guard lock(registry.lock);
    // Assigning through the index replaces any maker already under the lowered name, so
    // registering "RunProgram" after the built-ins overrides the built-in runprogram.
    registry.makers[platform::AsciiLower(typeName)] = std::move(maker);
}

std::vector<std::string> RegisteredActionTypes() {
    Registry& registry = Makers();
    std::lock_guard lock(registry.lock);
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted with no extra step.
    for (const auto& [name, maker] : registry.makers) {
        names.push_back(name);
    }
    return names;
}

void UnregisterActionType(std::string_view typeName) {
    Registry& registry = Makers();
    std::lock_guard lock(registry.lock);
    // Erasing a name that is not known changes nothing.
    registry.makers.erase(platform::AsciiLower(typeName));
}

std::unique_ptr<CsdAction> CreateAction(std::string_view typeName) {
    Registry& registry = Makers();
    std::lock_guard lock(registry.lock);
    const auto it = registry.makers.find(platform::AsciiLower(typeName));
    // The maker runs while the lock is held, so a maker must not call back into these functions,
    // as the std::mutex is not recursive; an unknown name gives null.
    return it == registry.makers.end() ? nullptr : it->second();
}

bool LoadActionList(ActionSet& set, const KelXmlMessage& element, IActionHost& engine) {
    // Clearing destroys any actions left from an earlier list, which commits them, before the new
    // ones are loaded.
    set.Clear();
    int position = 0;
    for (;;) {
        const KelXmlMessage action = element.GetChild("Action", position);
        // The list ends where no element is left; an empty one is only skipped.
        if (position < 0) {
            return true;
        }
        if (action.Text().empty()) {
            continue;
        }
        const std::string type = action.GetAttribute("type");
        std::unique_ptr<CsdAction> made = CreateAction(type);
        if (!made) {
            // The type is logged exactly as written in the element, not in its lowered form.
            engine.Log("Unknown action type \"%s\"", type.c_str());
            engine.ReportFailure(1);
            return false;
        }
        if (!LoadAction(std::move(made), type, action, set, engine)) {
            return false;
        }
    }
}

bool LoadAction(std::unique_ptr<CsdAction> made, const std::string& typeName,
                const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    // These are the pointers of the actions already in the set, so that those this Load adds can
    // be told apart afterwards; Load may add to either list and may add more than one action.
    std::set<const CsdAction*> before;
    for (const auto* list : {&set.earlyActions, &set.actions}) {
        for (const auto& action : *list) {
            before.insert(action.get());
        }
    }
    // A loaded action has put itself into the set, which owns it from then on.
    CsdAction* loading = made.release();
    // This is cleared first so that a failure read after Load can only come from this element's
    // expansions.
    engine.ClearExpansionFailure();
    if (!loading->Load(element, set, engine)) {
        // A failed Load has not put the action into the set, so the released action is deleted
        // here.
        delete loading;
        return false;
    }
    // A path expanded while loading and cut short would be used as it stands: the list is
    // refused, as for any parameter that is missing.
    if (const std::string failure = engine.ExpansionFailure(); !failure.empty()) {
        engine.Log("%s", failure.c_str());
        engine.ReportFailure(1);
        return false;
    }
    // The actions this entry made, early ones first, learn where they came from.
    int member = 0;
    // Numbering runs over the early actions first, then the rest: if a Load appends C to
    // earlyActions and D to actions, C gets member 0 and D member 1, whatever stood in the set
    // before.
    for (const auto* list : {&set.earlyActions, &set.actions}) {
        for (const auto& action : *list) {
            if (before.count(action.get()) == 0) {
                action->SetOrigin({typeName, element.Text(), member++});
            }
        }
    }
    return true;
}
