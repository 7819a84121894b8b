// Clearing an action set commits its actions in order.
#include "actions/action_set.h"

namespace {

void DeleteFromFront(std::vector<std::unique_ptr<CsdAction>>& list) {
    for (auto& action : list) {
        action.reset();
    }
    list.clear();
}

}  // namespace

void ActionSet::Clear() {
    DeleteFromFront(earlyActions);
    DeleteFromFront(actions);
}
