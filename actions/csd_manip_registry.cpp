// Writing and deleting single registry values.
#include "actions/csd_manip_registry.h"

#include <strings.h>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "actions/action_set.h"
#include "actions/shared_functions.h"
#include "host/action_host.h"
#include "platform/registry/registry.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// Reads a number the way atoi does: leading blanks, a sign, digits; 0 without digits. Values
// beyond 32 bits wrap as a DWORD would take them.
std::uint32_t AsDword(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t number = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Arithmetic is unsigned, so long digit runs wrap modulo 2^32 and do not overflow. Digits
        // stop at the first non-digit: "12ab" gives 12.
        number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    // The sign is applied by unsigned negation: "-1" gives 0xFFFFFFFF and "-5" gives 4294967291.
    return negative ? 0u - number : number;
}

}  // namespace

// Splits Name at its last backslash: "Software\\A\\B" gives subkey "Software\\A" and value "B". A
// name with no backslash leaves subkey empty.
bool CsdManipRegistry::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    const std::string name = element.GetValue("Name", true);
    const auto slash = name.find_last_of('\\');
    if (slash == std::string::npos) {
        valueName = name;
    } else {
        subkey = name.substr(0, slash);
        valueName = name.substr(slash + 1);
    }
    const std::string type = element.GetValue("Type", true);
    // Only "REG_SZ", in any case, gives a string value. Every other Type, an empty one included,
    // gives a DWORD.
    valueType = strcasecmp(type.c_str(), "REG_SZ") == 0 && type.size() == 6 ? platform::kRegSz
                                                                            : platform::kRegDword;
    value = element.GetValue("Value", true);
    engine.Log("Loading registry setting: subkey='%s' name='%s' value='%s'", subkey.c_str(),
               valueName.c_str(), value.c_str());
    set.actions.emplace_back(this);
    return true;
}

bool CsdWriteRegEntry::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    // What stood there before is kept, so that the rollback can write it back.
    Remember(engine, CaptureRegistryValue(subkey, valueName));
    platform::RegKey key;
    bool created = false;
    if (platform::RegKey::Create(platform::RootKey::kLocalMachine, subkey, key, &created) != 0) {
        engine.ShowMessage(FormatMessageId(522, {subkey}), kMbIconWarning);
        return false;
    }
    // Kept so the action knows it made the key. The record carries the HKLM prefix with the
    // subkey.
    createdKey = created;
    if (created) {
        Remember(engine, UndoRegistryKeyCreated{"HKLM\\" + subkey});
    }
    // A DWORD value is parsed from its text only now, so "abc" writes 0.
    if (valueType == platform::kRegDword) {
        key.SetDword(valueName, AsDword(value));
    } else if (value.empty()) {
        key.DeleteValue(valueName);
    } else {
        key.SetString(valueName, value);
    }
    engine.Log("Set registry entry: subkey='%s' name='%s' value='%s'", subkey.c_str(),
               valueName.c_str(), value.c_str());
    return true;
}

void CsdWriteRegEntry::Rollback(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    const auto* prior = Recalled<UndoRegistryValue>();
    if (skip || prior == nullptr) {
        return;
    }
    // The value goes back to its old type and data, or goes when there was none; a key this
    // action made stays, empty.
    RestoreRegistryValue(*prior);
}

bool CsdDeleteRegEntry::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    platform::RegKey key;
    // Create opens the key, or makes it when it is missing. The value is captured only after that
    // succeeds, so a failure records nothing.
    if (platform::RegKey::Create(platform::RootKey::kLocalMachine, subkey, key) != 0) {
        engine.ShowMessage(FormatMessageId(523, {subkey}), kMbIconWarning);
        return false;
    }
    Remember(engine, CaptureRegistryValue(subkey, valueName));
    key.DeleteValue(valueName);
    return true;
}

void CsdDeleteRegEntry::Rollback(IActionHost& /*engine*/) {
    std::lock_guard lock(ActionLock());
    const auto* prior = Recalled<UndoRegistryValue>();
    // A value that did not exist before has nothing to put back.
    if (skip || prior == nullptr || !prior->existed) {
        return;
    }
    RestoreRegistryValue(*prior);
}
