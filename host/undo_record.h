// The facts a rollback needs, one record a fact, in a shape shared by every action: what an
// action changed, and what stood there before. An action keeps its records and shows each to
// its host as it learns it, so that the host can keep them too.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// An existing file was set aside under another name; rollback puts it back. A user's own file
// that stood under a name the action uses for itself ("X.backup") also goes back at commit.
struct UndoFileSetAside {
    std::string path;
    std::string asidePath;
    bool userFile = false;
};

// A file was made where none stood; rollback deletes it.
struct UndoFileCreated {
    std::string path;
};

// A folder was made where none stood.
struct UndoFolderCreated {
    std::string path;
};

// An empty folder was removed; rollback makes it again.
struct UndoFolderRemoved {
    std::string path;
};

// A registry value as it stood before the action changed it: its type and data, or that there
// was none. The key is a full path under its root ("HKLM\\SOFTWARE\\...").
struct UndoRegistryValue {
    std::string key;
    std::string name;
    bool existed = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// A registry key was made where none stood.
struct UndoRegistryKeyCreated {
    std::string key;
};

// A service as it stood before the action changed it: whether it was registered, with what
// configuration, and whether it ran.
struct UndoService {
    std::string name;
    bool registered = false;
    std::string imagePath;
    std::string displayName;
    std::string account;
    std::uint32_t startType = 0;
    std::uint32_t serviceType = 0;
    bool running = false;
};

// A program was started and left running; rollback ends it while it still runs.
struct UndoProcessStarted {
    std::uint32_t processId = 0;
    std::string commandLine;
};

// A library's own registration entry point is about to be called (registered) or its
// unregistration entry point (not registered); rollback calls the other one.
struct UndoComRegistration {
    std::string path;
    bool registered = false;
};

using UndoRecord = std::variant<UndoFileSetAside, UndoFileCreated, UndoFolderCreated,
                                UndoFolderRemoved, UndoRegistryValue, UndoRegistryKeyCreated,
                                UndoService, UndoProcessStarted, UndoComRegistration>;
