// What the terminal configuration action asks of the engine beyond what every action may: the
// front end's serial-number prompt, the command line's pinpad choices, the question after a
// failed pinpad search, and loading the terminal's Install and Remove lists into the engine.
//
// Every action reaches it through its host, IActionHost::TerminalConfig(), rather than having
// the engine hand it over: actions are made by name by the factory and loaded and run by code
// that knows only IActionHost, so the one action that needs these services finds them where it
// finds everything else, and the other actions' host carries only what they all use. A host
// that runs no terminal configuration (the crash recovery, which only takes changes back)
// answers with nobody to ask and no lists to load.
#pragma once

#include <memory>
#include <string>

class MessageBoxResponse;
class UIInterface;
namespace platform {
class File;
}

class ITerminalConfigHost {
public:
    // The front end, for the serial-number prompt; missing while nothing can be shown.
    virtual UIInterface* Ui() const = 0;
    // Whether to search for the pinpad again after it was not found.
    virtual std::unique_ptr<MessageBoxResponse> AskSearchAgain() = 0;

    // The COM port the command line names for the pinpad search; empty when it names none.
    virtual std::string ComPortOption() const = 0;
    // Whether the command line turned the pinpad search off.
    virtual bool NoPinpadSearch() const = 0;

    // Loads the Install and Remove lists of a terminal's configuration from the open file.
    virtual bool LoadEftposConfig(platform::File& file) = 0;

protected:
    // Never deleted through this interface: the host that offers it owns it.
    ~ITerminalConfigHost() = default;
};
