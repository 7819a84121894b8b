// What an action may ask of the engine that runs it: the installation log, variables, the
// user, the command line's choices, and a place to show what its rollback will need. What only
// the terminal configuration action needs lies behind TerminalConfig().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/log_file.h"
#include "host/terminal_config_host.h"
#include "host/undo_record.h"

class CsdAction;
class KelXmlMessage;
class MessageBoxResponse;
// A window of the front end, as the user-interface contract names it.
using WindowHandle = std::uintptr_t;

class IActionHost : public ILogFile {
public:
    // Variables: set one, or expand every %name% in a text.
    virtual void SetVariable(std::string_view name, std::string value) = 0;
    virtual std::string Expand(std::string_view text) const = 0;
    // Empty while every text expanded since the current action began came out whole; else the
    // log line that says which did not. A text whose references would have grown it past the
    // bound of an expansion keeps them as written: an action must not carry out its change
    // with it, and the engine fails the action that asked for it.
    virtual std::string ExpansionFailure() const = 0;
    bool ExpansionFailed() const { return !ExpansionFailure().empty(); }
    // Forgets a failure noted before, as the next action (or its loading) begins.
    virtual void ClearExpansionFailure() = 0;

    // Talking to the user. The front end may be missing while nothing is shown.
    virtual int ShowMessage(const std::string& text, unsigned flags) = 0;
    virtual int ShowMessageId(int id, unsigned flags) = 0;
    virtual std::unique_ptr<MessageBoxResponse> Ask(const std::string& text) = 0;
    virtual std::unique_ptr<MessageBoxResponse> AskRetry(const std::string& text) = 0;
    virtual void ShowWaitMessage(int id) = 0;
    virtual void CloseWaitMessage() = 0;
    virtual WindowHandle GetWindowHandle() = 0;

    // What the command line chose.
    virtual bool IsSilent() const = 0;

    // Whether the running sequence removes the product.
    virtual bool IsRemoving() const = 0;
    // Whether the running Windows version lies within the element's supported range.
    virtual bool IsSupportedOS(const KelXmlMessage& element) = 0;
    // The services of the terminal configuration action (host/terminal_config_host.h).
    virtual ITerminalConfigHost& TerminalConfig() = 0;

    // An action has learnt a fact its rollback needs; the host sees every fact as the action
    // records it, in order.
    virtual void RecordUndo(const CsdAction& action, const UndoRecord& record) = 0;
    // A temporary file was made for the run (a download's target); it goes when the run ends,
    // and after a crash when the next run recovers.
    virtual void RecordTemporaryFile(const std::string& path) = 0;
};
