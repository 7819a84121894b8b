// The product's entry in the list of installed programs: written, or deleted with a copy kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/csd_action.h"

class CsdCreateAddRemoveEntry : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

protected:
    void Reinstated() override { createdKey = Recalled<UndoRegistryKeyCreated>() != nullptr; }

private:
    std::string uninstallCommand;
    std::string icon;
    bool createdKey = false;
};

class CsdDeleteAddRemoveEntry : public CsdAction {
public:
    struct SavedValue {
        std::string name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };

    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    const std::vector<SavedValue>& SavedValues() const { return savedValues; }

protected:
    void Reinstated() override;

private:
    std::vector<SavedValue> savedValues;
};

// The key that holds the entries of installed programs, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
