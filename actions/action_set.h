// The loaded actions of one action list, in two ordered lists.
#pragma once

#include <memory>
#include <vector>

#include "actions/csd_action.h"

class ActionSet {
public:
    ActionSet() = default;
    ActionSet(const ActionSet&) = delete;
    ActionSet& operator=(const ActionSet&) = delete;
    ~ActionSet() { Clear(); }

    // Actions that fetch from the network before anything on the machine changes.
    std::vector<std::unique_ptr<CsdAction>> earlyActions;
    // Every other action, in document order.
    std::vector<std::unique_ptr<CsdAction>> actions;

    // Deletes every action, which commits it: first the early ones, then the rest, each list
    // from the front.
    void Clear();
    bool Empty() const { return earlyActions.empty() && actions.empty(); }
};
