// What the engine's parts (the configuration loader and the sequence runner) use of the engine
// that holds them: the actions' host services, and beside them the log line written as it
// stands, the wait text, the front end, the command line and the variables held still.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "command_line/command_line.h"
#include "engine/variable_map.h"
#include "host/action_host.h"

class UIInterface;

class IEngineHost : public IActionHost {
public:
    // Writes one line to the installation log as it stands.
    virtual void WriteLogLine(std::string_view text) = 0;
    // Shows a wait text unchanged (not expanded, not from the string table).
    virtual void ShowWaitText(const std::string& text) = 0;
    // The front end; missing while nothing is shown.
    virtual UIInterface* Ui() const = 0;
    virtual const CCommandLine& CommandLine() const = 0;
    // Every variable as "name=value ", for the log.
    virtual std::string DumpVariables() const = 0;
    // Calls `use` with the variables held still, and how many changes were made to them so far:
    // the journal writes them again only when that number moved.
    using VariablesUse = std::function<void(const VariableMap& variables, std::uint64_t version)>;
    virtual void WithVariables(const VariablesUse& use) const = 0;
};
