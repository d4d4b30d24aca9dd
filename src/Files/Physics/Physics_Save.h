// Physics worlds in saved games: a block of the saved-game stream after the
// room records, written only when some room state has a world, that carries
// each world whole (settings, categories, bodies with their fixtures, joints,
// soft-body particles), so a game saved mid-flight and loaded goes on with the
// same bodies, velocities and joints.
//
// Block: s32 856, the joint id counter, the world count; then each world: its
// room slot, the room's physics fields, the world's settings and its 32
// categories, its bodies in the library's list order (each: its instance's id,
// type, pose, velocities, damping, flags, mass, the runner's record of it and
// its fixtures in list order), its joints (each: id, kind, the two instances'
// ids, the library's definition values and the runner's record of it), its
// particles. What the library keeps to itself is not in it: contacts and their
// cached impulses, joints' impulses, the bodies' time at rest and forces not
// yet applied; a loaded world finds its contacts again in its next step, so a
// free flight goes on to the bit and one against contacts or joints very near.
//
// Loading stages the block whole (every count checked against the bytes left,
// every value the library would assert on refused, every body's instance found
// in its staged room) before anything changes, and makes the worlds only once
// the loaded rooms stand and the old ones are gone. Main thread only.
#pragma once
#include <cstdint>

class IBuffer;
struct CRoom;
struct PhysicsSaveStage;

// Writes the block when a room state has a world; nothing otherwise.
void Physics_WriteSave(CRoom* const* states, int32_t count, IBuffer* buffer);
// Reads the block at the buffer's position when it is there (nothing read, and
// a null stage, otherwise); false with the reason in *refused for a damaged one.
bool Physics_StageSave(IBuffer* buffer, CRoom* const* states, int32_t count, PhysicsSaveStage** stage,
                       const char** refused);
// Makes the staged worlds in the rooms of those slots; the stage is freed.
void Physics_CommitSave(PhysicsSaveStage* stage, CRoom* const* states, int32_t count);
void Physics_DiscardSave(PhysicsSaveStage* stage);
