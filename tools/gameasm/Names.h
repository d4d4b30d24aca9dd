// The names gameasm reads in place of numbers: the constants a game uses
// (vk_*, c_*, fa_*, bm_*, ev_*, pr_*, gp_*, mb_*, time sources, audio falloff
// models, particle shapes and regions, buffers, data structures, asset kinds and
// the instance keywords), event types and the subtype names of each type, and
// the kinds of asset a field names. The runner's own tables give the names it has: the subtypes of other,
// asynchronous and mouse events are its display names (Event_GetOtherEventName,
// Event_GetAsyncName, Event_GetMouseEventName) in lower case with '_' for spaces
// and dashes ("Game Start" is game_start, "Save-Load" save_load). The runner
// has no names for the rest (they are its compiler's), so they are listed here
// once; docs/gameasm.md shows them, checked against this table by a test.
//
// Depends on: the runner library (Object/Event_Main, and the runner's own enums
// where a family has one, so that a value cannot drift from the runner's).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gameasm
{

// What a name may stand for in a field or operand: asset kinds and constants,
// any of them joined by |.
enum NameKind : uint32_t
{
    kNameObject = 1u << 0,
    kNameSprite = 1u << 1,
    kNameRoom = 1u << 2,
    kNameFont = 1u << 3,
    kNameTileset = 1u << 4,
    kNamePath = 1u << 5,
    kNameScript = 1u << 6,
    kNameSound = 1u << 7,
    kNameAudioGroup = 1u << 8,
    kNameShader = 1u << 9,
    kNameParticleSystem = 1u << 10,
    kNameEmitter = 1u << 11,
    kNameTimeline = 1u << 12,
    kNameSequence = 1u << 13,
    kNameAnimCurve = 1u << 14,
    kNameConstant = 1u << 15,
    // What an operand of code may name: every asset a script can use, and the constants.
    kNameInCode = kNameObject | kNameSprite | kNameRoom | kNameFont | kNameTileset | kNamePath | kNameScript |
                  kNameSound | kNameAudioGroup | kNameShader | kNameParticleSystem | kNameTimeline |
                  kNameSequence | kNameAnimCurve | kNameConstant,
};
// Turns a name of the given kinds into its number (an asset's index, a
// constant's value); false with the reason, which names the name.
using NameResolver = std::function<bool(const std::string& name, uint32_t kinds, int64_t* value, std::string* error)>;
// The asset kind of a name kind in words ("sprite", "particle system", ...).
const char* Names_KindText(uint32_t kind);
// The kinds joined for a message: "a sprite or a constant".
std::string Names_KindsText(uint32_t kinds);
// The name kind of the runner's asset kind number (0 object, 1 sprite, 2 sound,
// 3 room, 4 path, 5 script, 6 font, 7 timeline, 8 shader, 9 sequence, 10
// animation curve, 11 particle system, 13 tileset); 0 for another number.
uint32_t Names_KindOfAsset(int64_t assetKind);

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
