// What the built-in variables read of subsystems that have not landed: sprites,
// the bounding box, layers, physics bodies, the event-data maps, the display and
// the current room's fields. Each service is a hook table that the owning
// subsystem fills when it lands (and tests fill meanwhile); an unset hook means
// "nothing of that kind exists", so a row reads its neutral value.
//
// Depends on: Files/Run (g_CurrentRoom), Files/Instance (CInstance).
// Not yet: the real sprite table, collision boxes, room layers, the physics world,
// the current room's index and room changes, input devices, the frame loop's
// counters, fonts and audio; their issues replace these hooks.
#pragma once
#include <cstdint>

class CInstance;
class CScriptObject;
struct RefString;

// ---- sprites ------------------------------------------------------------------------
struct VariableSpriteHooks
{
    // Size and origin of a sprite; false when it is not a valid sprite.
    bool (*info)(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin) = nullptr;
};
extern VariableSpriteHooks g_VariableSpriteHooks;
bool Variable_SpriteInfo(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin);

// ---- the bounding box ---------------------------------------------------------------
// Recomputes inst->i_bbox from its sprite or mask. Unset: CInstance::ComputeBoundingBox.
// Either way the dirty flag is cleared afterwards.
extern void (*g_pfnVariableComputeBoundingBox)(CInstance* inst);
void Variable_ComputeBoundingBox(CInstance* inst);

// ---- layers of the current room -----------------------------------------------------
struct VariableLayerHooks
{
    // Whether the current room has the layer; its kind and whether it was made at run time.
    bool (*find)(int32_t id, int32_t* kind, bool* dynamic) = nullptr;
    void (*removeInstance)(CInstance* inst) = nullptr;
    void (*addInstance)(int32_t id, CInstance* inst) = nullptr;
};
extern VariableLayerHooks g_VariableLayerHooks;
bool Variable_LayerFind(int32_t id, int32_t* kind, bool* dynamic);
void Variable_LayerRemoveInstance(CInstance* inst);          // clears the on-layer flag
void Variable_LayerAddInstance(int32_t id, CInstance* inst); // sets it

// ---- physics ------------------------------------------------------------------------
// The body state a physics object wraps, in the body's own units (metres, radians).
struct CPhysicsBodyState
{
    float angle = 0;
    float x = 0, y = 0;
    float angularVelocity = 0;
    float vx = 0, vy = 0;
    float angularDamping = 0, linearDamping = 0;
    bool bullet = false, fixedRotation = false, active = true, awake = true;
    float mass = 0, inertia = 0;
    float localCentreX = 0, localCentreY = 0;
    float worldCentreX = 0, worldCentreY = 0;
    int32_t type = 0; // 0 static, 1 kinematic, 2 dynamic
    float previousX = 0, previousY = 0;
};
struct VariablePhysicsHooks
{
    // The current room's physics world scale (metres per pixel); false without a world.
    bool (*worldScale)(float* scale) = nullptr;
    CPhysicsBodyState* (*body)(CInstance* inst) = nullptr; // null: physics not enabled
    int32_t (*collisionCount)(CInstance* inst) = nullptr;
    // Contact point or normal i (metres for points); false when there is no such contact.
    bool (*collisionPoint)(CInstance* inst, int32_t i, float* x, float* y) = nullptr;
    bool (*collisionNormal)(CInstance* inst, int32_t i, float* x, float* y) = nullptr;
};
extern VariablePhysicsHooks g_VariablePhysicsHooks;

// ---- maps and platform values ---------------------------------------------------------
// The two event-data maps of the instance machinery (-1 until they are made).
extern int32_t g_VariableEventDataMap;
extern int32_t g_VariableIapDataMap;
// The antialiasing levels the display offers (a bit set of 2, 4, 8; 0 for none).
extern int32_t g_VariableDisplayAA;

// ---- the current room -------------------------------------------------------------------
// The room record itself is read through g_CurrentRoom; what the rooms work does not
// offer yet (the current room's index, a room change) goes through these hooks.
struct VariableRoomHooks
{
    int32_t (*currentIndex)() = nullptr;       // -1 without a room
    void (*gotoRoom)(int32_t index) = nullptr; // a room change with the current transition
};
extern VariableRoomHooks g_VariableRoomHooks;
bool Variable_HasRoom(); // a current room exists

// ---- input --------------------------------------------------------------------------------
// Device 0's mouse and the keyboard as the input variables see them.
struct CVariableInputState
{
    float mouseX = 0, mouseY = 0; // room coordinates through the views
    float guiX = 0, guiY = 0;     // the raw position in GUI space
    int32_t mouseButton = 0, mouseLastButton = 0;
    int32_t keyboardKey = 0, keyboardLastKey = 0;
    int8_t keyboardLastChar = 0;
    char keyboardString[1025] = {};
};
extern CVariableInputState g_VariableInput;

// ---- the frame loop, fonts, audio, the platform -------------------------------------------
extern int32_t g_VariableFps;         // frames counted in the last whole second
extern float g_VariableFpsReal;       // the rate the frame loop could reach
extern int64_t g_VariableDeltaTime;   // microseconds between the ends of the last two frames
extern int32_t g_VariableEventAction; // index of the action being executed
extern int64_t g_VariableFontTexturePageSize;
extern const char* g_pVariableProgramPath; // the executable's path (null: unknown)
// The main audio bus struct (null until the audio system makes it).
extern CScriptObject* (*g_pfnVariableAudioBusMain)();

// Back to the neutral services (tests).
void Variable_Services_Reset();
