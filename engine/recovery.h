// Recovery after a crash: the journals of runs that ended without finishing are rolled back
// with the actions' own rollback (or, when the run had already succeeded, their commit is
// finished), and what those runs left behind goes.
#pragma once

#include <functional>
#include <string>

struct RecoveryResult {
    // Journals of dead runs that were rolled back or committed, and deleted.
    int recovered = 0;
    // Journals that could not be read: kept aside under another name, nothing of them applied.
    int keptAside = 0;
    // Journals of runs that still live.
    int leftAlone = 0;
};

// Where the recovery says what it does, line by line.
using RecoveryLog = std::function<void(const std::string& line)>;

// Recovers every journal in the system root's journal folder whose run no longer lives. Runs
// that change the machine call it first, holding the single-instance lock.
RecoveryResult RecoverInterruptedRuns(const RecoveryLog& log);
