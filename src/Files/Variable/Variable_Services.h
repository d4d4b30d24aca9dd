// What the built-in variables read of other subsystems: sprites, rooms, layers,
// the collision tree and the frame through the world's interface (VariableWorld);
// physics bodies through the physics world's (VariablePhysics); the main audio bus;
// and the plain values (event-data maps, the display, input, the event action)
// their owners publish here. Each service of a missing subsystem is a hook that
// Runner_InstallHooks sets up; an unset hook or entry means "nothing of that
// kind exists", so a row reads its neutral value.
#pragma once
#include <cstdint>

class CInstance;
class CScriptObject;
struct RefString;

// ---- the world above the rows ---------------------------------------------------------
// The rows stand below the world they read, so the world hands them these entries
// before main (Files/Run/Run_Variables.cpp); an empty entry reads as no world.
struct VariableWorld
{
    // Size and origin of a sprite, left as they are when it is not a valid sprite
    // (false).
    bool (*spriteInfo)(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin) = nullptr;
    bool (*hasRoom)() = nullptr;
    // The instance leaves the collision tree, unless the tree indexes every instance.
    void (*leaveCollisionTree)(CInstance* inst) = nullptr;
    // The current room's layer the instance sits on: false when it is on none; else
    // whether the layer was made at run time for a depth and whether it draws in
    // view or GUI space.
    bool (*layerOf)(CInstance* inst, bool* dynamic, bool* uiSpace) = nullptr;
    // Takes the instance off its layer and puts it on layer id of the current room.
    void (*moveToLayer)(CInstance* inst, int32_t id) = nullptr;
    // The frame's delta_time (0 before a frame ran).
    int64_t (*deltaTime)() = nullptr;
};
extern constinit VariableWorld g_VariableWorld;

// ---- sprites ------------------------------------------------------------------------
// Size and origin of a sprite; false (all 0) when it is not a valid sprite.
bool Variable_SpriteInfo(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin);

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
// What a row writes back to the body, in the body's units.
enum class PhysicsBodyField : int32_t
{
    Angle,
    X,
    Y,
    AngularVelocity,
    VX,
    VY,
    AngularDamping,
    LinearDamping,
    Bullet,
    FixedRotation,
    Active
};
// The physics world stands above the rows and hands them these entries before
// main (Files/Physics/Physics_World.cpp); an empty entry reads as no world and no
// body.
struct VariablePhysics
{
    // The current room's physics world scale (metres per pixel); false without a world.
    bool (*worldScale)(float* scale) = nullptr;
    // The body's state; false when the instance has no body (physics not enabled).
    bool (*bodyState)(CInstance* inst, CPhysicsBodyState* out) = nullptr;
    void (*setBodyField)(CInstance* inst, PhysicsBodyField field, float value) = nullptr;
    // The contact whose collision events run: its point count, point i (metres) and
    // the normal of point i as the instance sees it; 0 or false outside one.
    int32_t (*collisionPointCount)(CInstance* inst) = nullptr;
    bool (*collisionPoint)(CInstance* inst, int32_t i, float* x, float* y) = nullptr;
    bool (*collisionNormal)(CInstance* inst, int32_t i, float* x, float* y) = nullptr;
};
extern constinit VariablePhysics g_VariablePhysics;

// ---- maps and platform values ---------------------------------------------------------
// The two event-data maps of the instance machinery (-1 until they are made).
extern int32_t g_VariableEventDataMap;
extern int32_t g_VariableIapDataMap;
// The antialiasing levels the display offers (a bit set of 2, 4, 8; 0 for none).
extern int32_t g_VariableDisplayAA;

// ---- the current room -------------------------------------------------------------------
bool Variable_HasRoom(); // a current room exists

// ---- events, fonts, audio, the platform ---------------------------------------------------
extern int32_t g_VariableEventAction; // index of the action being executed
extern int64_t g_VariableFontTexturePageSize;
extern const char* g_pVariableProgramPath; // the executable's path (null: unknown)
// The main audio bus struct (null until the audio system makes it).
extern CScriptObject* (*g_pfnVariableAudioBusMain)();

// Back to the neutral services (tests).
void Variable_Services_Reset();
