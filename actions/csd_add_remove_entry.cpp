// Writing and deleting the product's Add/Remove Programs entry.
#include "actions/csd_add_remove_entry.h"

#include "actions/action_set.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "net/deployment_settings.h"
#include "platform/base/last_error.h"
#include "platform/registry/registry.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

constexpr const char* kPublisher = "Corvanta";
// Value names are read into a buffer of this many characters, the terminating zero included.
constexpr std::size_t kValueNameBuffer = 264;

// An empty text deletes the value instead of writing it.
void WriteText(platform::RegKey& key, const char* name, const std::string& text) {
    if (text.empty()) {
        key.DeleteValue(name);
    } else {
        key.SetString(name, text);
    }
}

// The product's key name, or empty when the name is missing or would not name exactly one key
// below the list (the list itself, or a key deeper down): the entry's actions then leave the
// registry alone rather than write into or delete the wrong key.
// Every value the entry writes (or deletes).
constexpr const char* kEntryValues[] = {
    "Publisher",   "URLInfoAbout",   "NoModify",        "NoRemove",        "NoRepair",
    "DisplayName", "DisplayVersion", "InstallLocation", "UninstallString", "DisplayIcon",
};

// Reads the key name from the %ProductKey% variable: "MyApp" is used as it stands, while a result
// that is empty, still begins with '%', or holds a backslash such as "A\B" gives empty.
std::string ProductKeyName(IActionHost& engine) {
    const std::string name = engine.Expand("%ProductKey%");
    if (name.empty() || name.front() == '%' || name.find('\\') != std::string::npos) {
        return {};
    }
    return name;
}

}  // namespace

bool CsdCreateAddRemoveEntry::Load(const KelXmlMessage& element, ActionSet& set,
                                   IActionHost& engine) {
    // The uninstall command is required; a missing one fails the load, which stops the whole list.
    uninstallCommand = element.GetValue("UninstCmd", true);
    if (uninstallCommand.empty()) {
        engine.Log("CreateAddRemoveEntry: UninstCmd empty/missing.");
        engine.ReportFailure(1);
        return false;
    }
    // The icon may be absent; Execute then deletes any DisplayIcon value the entry had.
    icon = element.GetValue("Icon", true);
    progressText = LoadString(501);
    set.actions.emplace_back(this);
    return true;
}

bool CsdCreateAddRemoveEntry::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string productKey = ProductKeyName(engine);
    // With an empty product key this path ends in a bare backslash, but it is never opened: the
    // existence test and the create below both check the key name first.
    const std::string keyPath = std::string(kUninstallKey) + "\\" + productKey;
    // Every text is expanded before anything is written, so that one cut short writes nothing.
    const std::string displayName = engine.Expand("%ProductName%");
    const std::string displayVersion = engine.Expand("%ProductVersion%");
    const std::string installLocation = engine.Expand("%InstallDir%");
    const std::string uninstallString = engine.Expand(uninstallCommand);
    const std::string expandedIcon = engine.Expand(icon);
    if (engine.ExpansionFailed()) {
        return false;
    }
    // What stood there is kept before anything is written.
    platform::RegKey existing;
    // The key is opened only to learn whether the entry already exists; the handle is closed
    // straight away.
    const bool existed =
        !productKey.empty() &&
        platform::RegKey::Open(platform::RootKey::kLocalMachine, keyPath, existing) == 0;
    existing.Close();
    // A new entry is recorded as created, so that a rollback or a recovery after a crash can
    // delete it; an existing one instead has its ten values captured, one fact each, before any is
    // overwritten.
    if (!productKey.empty() && !existed) {
        Remember(engine, UndoRegistryKeyCreated{"HKLM\\" + keyPath});
    } else if (existed) {
        // An entry that was there before gets its own values back on rollback.
        for (const char* name : kEntryValues) {
            Remember(engine, CaptureRegistryValue(keyPath, name));
        }
    }
    platform::RegKey key;
    bool created = false;
    const std::uint32_t error =
        productKey.empty()
            ? static_cast<std::uint32_t>(platform::kErrorInvalidParameter)
            : platform::RegKey::Create(platform::RootKey::kLocalMachine, keyPath, key, &created);
    // An empty key name also takes this path, as an invalid parameter, so nothing is written for
    // it.
    if (error != 0) {
        // The installation goes on without the entry; setup itself can still remove it.
        engine.ShowMessage(FormatMessageId(340, {platform::SystemErrorText(error)}),
                           kMbIconWarning);
        return true;
    }
    // Create's own report decides the rollback: true means Rollback deletes the whole key, false
    // means it restores the captured values.
    createdKey = created;
    WriteText(key, "Publisher", kPublisher);
    WriteText(key, "URLInfoAbout", MakerWebSite(LoadDeploymentSettings(), LoadString(104)));
    // These are fixed flags: modifying and repairing are turned off for the entry, and removing is
    // left allowed.
    key.SetDword("NoModify", 1);
    key.SetDword("NoRemove", 0);
    key.SetDword("NoRepair", 1);
    WriteText(key, "DisplayName", displayName);
    WriteText(key, "DisplayVersion", displayVersion);
    WriteText(key, "InstallLocation", installLocation);
    WriteText(key, "UninstallString", uninstallString);
    // The test is on the unexpanded icon; one that expands to empty still reaches WriteText, which
    // then deletes the value.
    if (!icon.empty()) {
        WriteText(key, "DisplayIcon", expandedIcon);
    } else {
        // An entry rewritten without an icon loses the one it had.
        key.DeleteValue("DisplayIcon");
    }
    return true;
}

void CsdCreateAddRemoveEntry::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return;
    }
    if (!createdKey) {
        // Values are restored newest first, so where one value was captured twice, the earliest
        // capture is written last and wins.
        const auto values = RecalledAll<UndoRegistryValue>();
        for (auto it = values.rbegin(); it != values.rend(); ++it) {
            RestoreRegistryValue(**it);
        }
        return;
    }
    // The key name is expanded again here rather than kept from Execute; an empty one leaves the
    // registry untouched.
    const std::string productKey = ProductKeyName(engine);
    platform::RegKey uninstall;
    if (!productKey.empty() &&
        platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, uninstall) == 0) {
        uninstall.DeleteSubKey(productKey);
    }
}

bool CsdDeleteAddRemoveEntry::Load(const KelXmlMessage& /*element*/, ActionSet& set,
                                   IActionHost& /*engine*/) {
    // Nothing is read from the element: the entry to delete is named only by the %ProductKey%
    // variable.
    progressText = LoadString(502);
    set.actions.emplace_back(this);
    return true;
}

bool CsdDeleteAddRemoveEntry::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string productKey = ProductKeyName(engine);
    platform::RegKey uninstall;
    std::uint32_t error =
        productKey.empty()
            ? static_cast<std::uint32_t>(platform::kErrorInvalidParameter)
            : platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, uninstall);
    // A missing key name or a list key that cannot be opened is only a warning; the action still
    // succeeds.
    if (error != 0) {
        engine.ShowMessage(FormatMessageId(345, {platform::SystemErrorText(error)}),
                           kMbIconWarning);
        return true;
    }
    platform::RegKey product;
    error = uninstall.OpenSubKey(productKey, product);
    // An entry that cannot be opened has no values saved, but its deletion is still tried below.
    if (error != 0) {
        engine.Log("Failed to open product key: key='%s' error='%ld'", productKey.c_str(),
                   static_cast<long>(error));
    } else {
        std::uint32_t index = 0;
        // Values are read by index until the enumeration fails; kErrorNoMoreItems is the normal
        // end, and any other code is logged after the loop.
        for (;; ++index) {
            SavedValue saved;
            error = product.EnumValue(index, saved.name, kValueNameBuffer);
            if (error != 0) {
                break;
            }
            // The first query passes no buffer and serves as a check that the value can be read; a
            // value that fails either query is skipped, so it will not come back on rollback.
            const std::uint32_t sizeError = product.QueryValue(saved.name, &saved.type, nullptr);
            if (sizeError != 0) {
                engine.Log("Failed to query registry entry size: name='%s' error='%ld'",
                           saved.name.c_str(), static_cast<long>(sizeError));
                continue;
            }
            const std::uint32_t valueError =
                product.QueryValue(saved.name, &saved.type, &saved.data);
            if (valueError != 0) {
                engine.Log("Failed to query registry entry value: name='%s' len='%d' error='%ld'",
                           saved.name.c_str(), static_cast<int>(saved.data.size()),
                           static_cast<long>(valueError));
                continue;
            }
            // Kept as a fact too, before the entry goes.
            Remember(engine,
                     UndoRegistryValue{std::string("HKLM\\") + kUninstallKey + "\\" + productKey,
                                       saved.name, true, saved.type, saved.data});
            // The local copy is what Rollback writes back; the fact is what Reinstated rebuilds it
            // from after a crash.
            savedValues.push_back(std::move(saved));
        }
        if (error != platform::kErrorNoMoreItems) {
            engine.Log("Failed to enumerate registry values: error='%ld'",
                       static_cast<long>(error));
        }
        product.Close();
    }
    error = uninstall.DeleteSubKey(productKey);
    if (error != 0) {
        engine.Log(
            "Failed to remove Add/Remove Programs information: regKey='%s' productKey='%s' "
            "error='%ld'",
            kUninstallKey, productKey.c_str(), static_cast<long>(error));
    }
    // Even a failed delete returns true; problems reach only the log or a warning.
    return true;
}

void CsdDeleteAddRemoveEntry::Reinstated() {
    // The list is cleared, then filled from every value fact Reinstate kept, in the order they
    // were learnt, so a Rollback after a crash writes back the same values Execute saved.
    savedValues.clear();
    for (const auto* value : RecalledAll<UndoRegistryValue>()) {
        savedValues.push_back({value->name, value->type, value->data});
    }
}

void CsdDeleteAddRemoveEntry::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    // Nothing saved means nothing to recreate: no key is made for an entry whose values were never
    // read.
    if (skip || savedValues.empty()) {
        return;
    }
    platform::RegKey uninstall;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kUninstallKey, uninstall) != 0) {
        return;
    }
    platform::RegKey product;
    if (uninstall.CreateSubKey(ProductKeyName(engine), product) != 0) {
        return;
    }
    for (const auto& saved : savedValues) {
        // Each value goes back with its stored type and raw bytes, so strings and numbers need no
        // separate handling.
        product.SetValue(saved.name, saved.type, saved.data.data(), saved.data.size());
    }
}
