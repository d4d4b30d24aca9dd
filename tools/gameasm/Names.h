// The names gameasm reads in place of numbers: the constants a game uses
// (vk_*, c_*, fa_*, bm_*, ev_*, pr_*), event types and the subtype names of each
// type. The runner's own tables give the names it has: the subtypes of other,
// asynchronous and mouse events are its display names (Event_GetOtherEventName,
// Event_GetAsyncName, Event_GetMouseEventName) in lower case with '_' for spaces
// and dashes ("Game Start" is game_start, "Save-Load" save_load). The runner
// has no names for the rest (they are its compiler's), so they are listed here
// once; docs/gameasm.md shows them, checked against this table by a test.
//
// Depends on: the runner library (Object/Event_Main).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gameasm
{

// The named constants in the order docs/gameasm.md lists them.
const std::vector<std::pair<std::string, int64_t>>& Names_Constants();
// A constant's value; false when none has the name.
bool Names_Constant(const std::string& name, int64_t* value);
// An event type by name (create, destroy, alarm, step, collision, keyboard,
// mouse, other, draw, keypress, keyrelease, cleanup, gesture, precreate; async
// is other); false for none.
bool Names_EventType(const std::string& name, uint32_t* type);
// A subtype of event type by name: step and draw subtypes, key events by vk_*
// name, other and async events and mouse events by the runner's names. False
// when the type has no subtype of that name.
bool Names_EventSubtype(uint32_t type, const std::string& name, uint32_t* subtype);
// The subtype names of a type with their numbers (for the documentation's test).
std::vector<std::pair<std::string, uint32_t>> Names_EventSubtypes(uint32_t type);

} // namespace gameasm
