// Setting or deleting one registry value under HKEY_LOCAL_MACHINE.
#pragma once

#include <cstdint>
#include <string>

#include "actions/csd_action.h"

// Holds one parsed setting. Execute and Rollback are pure here, so only the write and delete
// subclasses can be created.
class CsdManipRegistry : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override = 0;
    void Rollback(IActionHost& engine) override = 0;

    const std::string& Subkey() const { return subkey; }
    const std::string& ValueName() const { return valueName; }
    std::uint32_t ValueType() const { return valueType; }

protected:
    // Only CsdWriteRegEntry sets this, from the key creation it reports.
    bool createdKey = false;
    // After Load this is platform::kRegSz or platform::kRegDword.
    std::uint32_t valueType = 0;
    std::string subkey;
    std::string valueName;
    // Kept as raw text. A DWORD is parsed from it when the write executes.
    std::string value;
};

class CsdWriteRegEntry : public CsdManipRegistry {
public:
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;
};

class CsdDeleteRegEntry : public CsdManipRegistry {
public:
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;
};
