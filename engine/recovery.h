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
    // Journals that this account did not write alone (another account owns the file or its
    // folder, or may write to them): kept aside under another name, nothing of them applied.
    int untrusted = 0;
    // Journals left where they are because the system root belongs to another account than the
    // one this program runs as: only that account may have them applied.
    int refused = 0;
    // Journals of runs that still live.
    int leftAlone = 0;
};

// Where the recovery says what it does, line by line.
using RecoveryLog = std::function<void(const std::string& line)>;

// Recovers every journal in the system root's journal folder whose run no longer lives and that
// this account alone wrote, on a system root of its own. Runs that change the machine call it
// first, holding the single-instance lock.
RecoveryResult RecoverInterruptedRuns(const RecoveryLog& log);
