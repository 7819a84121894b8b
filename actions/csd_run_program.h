// Running a command line, waiting for it or not; a program left running is ended on rollback.
#pragma once

#include <cstdint>
#include <string>

#include "actions/csd_action.h"

class CsdRunProgram : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    // Always succeeds: a program that cannot start or runs too long is only warned about.
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

    // How long Execute waits for the program: five minutes. For tests only: a shorter wait.
    static constexpr std::uint32_t kWaitTimeoutMs = 300000;
    static void SetWaitTimeoutForTests(std::uint32_t timeoutMs);

protected:
    // A process number kept by a run that ended without finishing may name another program by
    // now: such a program is never ended.
    void Reinstated() override { processId = 0; }

private:
    std::string commandLine;
    bool noWait = false;
    std::uint32_t processId = 0;
};
