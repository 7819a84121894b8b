// A picture of a system root: every file with its content hash and mode, every registry value.
// Two snapshots compare equal when a change was undone exactly.
#pragma once

#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "tests/support/temp_sysroot.h"

namespace testing_support {

// Keys of items carry a prefix ("file ", "key ", "value ", "service "), so different kinds never
// collide. Because the map is ordered, Difference lists its lines sorted by key.
class Snapshot {
public:
    // Files below the root's drive C, and the registry of HKEY_LOCAL_MACHINE.
    static Snapshot Take(const TempSysroot& root) {
        Snapshot shot;
        const std::filesystem::path base = root.DriveC();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            // Relative paths keep the keys independent of where the root lies.
            const std::string relative = std::filesystem::relative(entry.path(), base).string();
            struct stat st {};
            // lstat records a symbolic link's own mode rather than its target's. The result is
            // unchecked: on failure st stays zeroed and the line reads "mode 0".
            lstat(entry.path().c_str(), &st);
            // The mask keeps the permission and setuid/setgid/sticky bits and drops the file type,
            // and the value is printed in decimal: st_mode 0100644 gives "mode 420".
            std::string description = "mode " + std::to_string(st.st_mode & 07777);
            if (entry.is_regular_file()) {
                const std::string bytes = ReadFile(entry.path().string());
                // std::hash values are comparable only between snapshots taken in the same run of
                // the program, so the size is kept alongside the hash.
                description += " size " + std::to_string(bytes.size()) + " hash " +
                               std::to_string(std::hash<std::string>()(bytes));
            } else if (entry.is_directory()) {
                description += " folder";
            }
            // Entries that are neither regular files nor folders, such as links, are described by
            // their mode alone.
            shot.items["file " + relative] = description;
        }
        platform::RegKey machine;
        // An empty subkey path opens HKEY_LOCAL_MACHINE itself, so the whole hive is walked.
        if (platform::RegKey::Open(platform::RootKey::kLocalMachine, "", machine) == 0) {
            shot.AddKey(machine, "HKLM");
        }
        // Whether each service runs: its registration is in the registry above.
        platform::ServiceManager services;
        std::vector<std::string> names;
        if (services.Open() && services.EnumServices(names)) {
            for (const auto& name : names) {
                platform::ServiceHandle handle;
                platform::ServiceStatus status;
                // A service that cannot be opened or queried is recorded as stopped.
                const bool runs = services.OpenService(name, handle) &&
                                  handle.QueryStatus(status) &&
                                  status.currentState != platform::kServiceStopped;
                shot.items["service " + name] = runs ? "running" : "stopped";
            }
        }
        return shot;
    }

    bool operator==(const Snapshot& other) const { return items == other.items; }

    // What differs from another snapshot, one line each, for a failure message.
    std::string Difference(const Snapshot& other) const {
        std::string lines;
        for (const auto& [name, value] : items) {
            const auto it = other.items.find(name);
            if (it == other.items.end()) {
                lines += "only before: " + name + " = " + value + "\n";
            } else if (it->second != value) {
                lines += "changed: " + name + ": " + value + " -> " + it->second + "\n";
            }
        }
        for (const auto& [name, value] : other.items) {
            if (items.count(name) == 0) {
                lines += "only after: " + name + " = " + value + "\n";
            }
        }
        return lines;
    }

    std::map<std::string, std::string> items;

private:
    void AddKey(const platform::RegKey& key, const std::string& path) {
        // The empty entry marks that the key exists, so a key added with no values still shows as
        // a difference.
        items["key " + path] = "";
        std::string name;
        // Enumeration stops at the first nonzero return. The QueryValue result is unchecked, so a
        // failed read stores whatever type and data it left behind.
        for (std::uint32_t i = 0; key.EnumValue(i, name) == 0; ++i) {
            std::uint32_t type = 0;
            std::vector<std::uint8_t> data;
            key.QueryValue(name, &type, &data);
            items["value " + path + "\\" + name] =
                std::to_string(type) + ":" + std::string(data.begin(), data.end());
        }
        for (std::uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) {
            platform::RegKey sub;
            // A subkey that fails to open is skipped, so nothing below it is compared.
            if (key.OpenSubKey(name, sub) == 0) {
                AddKey(sub, path + "\\" + name);
            }
        }
    }
};

}  // namespace testing_support
