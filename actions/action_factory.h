// Making actions from their type names, and loading an action list into a set.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_set.h"
#include "actions/csd_action.h"

class IActionHost;
class KelXmlMessage;

// A new, unloaded action for the type name (compared in lower case), or none.
std::unique_ptr<CsdAction> CreateAction(std::string_view typeName);

// Makes the actions of a family known to CreateAction. Each family registers its type names
// once, before the first configuration is loaded.
using ActionMaker = std::function<std::unique_ptr<CsdAction>()>;
void RegisterActionType(std::string_view typeName, ActionMaker maker);
// Every type name the factory knows, in lower case and sorted.
std::vector<std::string> RegisteredActionTypes();
// Forgets a type name again (a test's own action types).
void UnregisterActionType(std::string_view typeName);

// Clears the set, then loads every "Action" child of the element into it. Stops at the first
// action that cannot be made or loaded; the actions loaded before it stay in the set.
bool LoadActionList(ActionSet& set, const KelXmlMessage& element, IActionHost& engine);
// Loads one made action from its element into the set; every action the Load made learns its
// origin. False (the action deleted) when the Load fails.
bool LoadAction(std::unique_ptr<CsdAction> made, const std::string& typeName,
                const KelXmlMessage& element, ActionSet& set, IActionHost& engine);
